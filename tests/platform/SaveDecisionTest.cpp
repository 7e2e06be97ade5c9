// How the safe save saves a target, judged from a snapshot alone: no disk,
// no root, no mounts. Each row changes one thing of a plain file of ours
// that a rename would replace unnoticed. What the name holds after the bytes
// are made is judged the same way: a file gone is a new one, a link put in
// its place is refused, another file is saved as what it is.
#include <gtest/gtest.h>

#include <functional>

#include "SafeSave.h"

namespace {

using safesave::Decide;
using safesave::Describe;
using safesave::Saver;
using safesave::Snapshot;
using safesave::TargetKind;
using safesave::Way;
using safesave::Why;

// kMe and kOther differ only in number, so a row that sets the file's uid to kOther turns our file
// into another user's and nothing else changes.
constexpr uid_t kMe = 1000, kOther = 1001;
// Us() is in kMyGroup and kMySecondGroup but not kOtherGroup, so the group rows can tell "a group
// we are in" from "one we are not".
constexpr gid_t kMyGroup = 100, kMySecondGroup = 200, kOtherGroup = 300;

// Unchanged, this baseline is expected to give Way::Rename with Why::Replaceable, and every row
// changes one or two fields of it. The folder value needs only to be non-negative, since -1 is
// what a row uses for no folder.
Snapshot OurPlainFile() {
  Snapshot s;
  s.folder = 3;
  s.name = "Hueroll.dat";
  s.folderWritable = true;
  s.kind = TargetKind::Regular;
  s.mayWrite = true;
  s.uid = kMe;
  s.gid = kMyGroup;
  // 0100644 holds the regular-file type bits as well as rw-r--r--.
  s.mode = 0100644;
  s.device = 8;
  s.inode = 12;
  // A single link keeps the rename; the row that sets 2 gets Way::InPlace with Why::MoreLinks.
  s.links = 1;
  // Read attributes and an empty attribute map leave nothing to hold the save in place; clearing
  // this flag gives Why::AttributesUnreadable.
  s.attributesRead = true;
  return s;
}

// The saver's uid and gid match the baseline file. Its groups list both of our groups, so a file
// of the second group is still expected to be renamed.
Saver Us() {
  Saver who;
  who.uid = kMe;
  who.gid = kMyGroup;
  who.groups = {kMyGroup, kMySecondGroup};
  return who;
}

// Only the two powers are set and uid, gid and groups keep their defaults. The rows show that with
// these powers another user's file, or one with a security attribute, is renamed, but a symlink is
// still refused.
Saver Root() {
  Saver who;
  who.mayChown = true;
  who.maySetPrivilegedAttributes = true;
  return who;
}

}  // namespace

TEST(SaveDecision, RenamesOnlyWhereTheFileStaysWhatItIsAndRefusesWhatCannotBeSaved) {
  struct Row {
    const char* name;
    std::function<void(Snapshot&)> change;
    // This is a function rather than a Saver, so each row calls Us or Root for a fresh saver.
    std::function<Saver()> who;
    Way way;
    Why why;
  };
  const Row rows[] = {
      {"our plain file of one link", [](Snapshot&) {}, Us, Way::Rename, Why::Replaceable},
      {"no file of that name yet", [](Snapshot& s) { s.kind = TargetKind::Missing; }, Us, Way::Link, Why::NewFile},
      {"no file yet, in a folder we may not write",
       [](Snapshot& s) {
         // A missing name in a folder we may not write is refused, because the new file would need
         // a new entry there.
         s.kind = TargetKind::Missing;
         s.folderWritable = false;
       },
       Us, Way::Refuse, Why::FolderNotWritable},
      {"no file yet, in an append-only folder, which takes new entries",
       [](Snapshot& s) {
         // A folder with fixed entries still takes new ones, so the file is linked in. For an
         // existing file, the same flag forces Way::InPlace.
         s.kind = TargetKind::Missing;
         s.folderEntriesFixed = true;
       },
       Us, Way::Link, Why::NewFile},
      {"no folder", [](Snapshot& s) { s.folder = -1; }, Us, Way::Refuse, Why::NoFolder},
      {"a folder that will not say what the name is", [](Snapshot& s) { s.kind = TargetKind::Unknown; }, Us,
       Way::Refuse, Why::NoFolder},
      {"a folder of that name", [](Snapshot& s) { s.kind = TargetKind::Directory; }, Us, Way::Refuse, Why::AFolder},
      {"a read-only file", [](Snapshot& s) { s.mayWrite = false; }, Us, Way::Refuse, Why::NotWritable},
      {"a read-only file in a folder we may not write",
       [](Snapshot& s) {
         // Both flags are set and the expected reason is NotWritable, so the file's own write
         // permission is judged before the folder's.
         s.mayWrite = false;
         s.folderWritable = false;
       },
       Us, Way::Refuse, Why::NotWritable},
      {"a pipe or device", [](Snapshot& s) { s.kind = TargetKind::Other; }, Us, Way::InPlace, Why::NotAPlainFile},
      {"a device we may not write",
       [](Snapshot& s) {
         // A writable pipe or device is written in place, while one we may not write is refused.
         s.kind = TargetKind::Other;
         s.mayWrite = false;
       },
       Us, Way::Refuse, Why::NotWritable},
      {"a file mounted over its name", [](Snapshot& s) { s.mountedOver = true; }, Us, Way::InPlace,
       Why::MountedOver},
      {"a second link", [](Snapshot& s) { s.links = 2; }, Us, Way::InPlace, Why::MoreLinks},
      {"a folder we may not write", [](Snapshot& s) { s.folderWritable = false; }, Us, Way::InPlace,
       Why::FolderNotWritable},
      {"an append-only or immutable folder", [](Snapshot& s) { s.folderEntriesFixed = true; }, Us, Way::InPlace,
       Why::FolderEntriesFixed},
      {"another user's file", [](Snapshot& s) { s.uid = kOther; }, Us, Way::InPlace, Why::OtherOwner},
      {"another user's file, saved by root", [](Snapshot& s) { s.uid = kOther; }, Root, Way::Rename,
       Why::Replaceable},
      {"our file of a group we are not in", [](Snapshot& s) { s.gid = kOtherGroup; }, Us, Way::InPlace,
       Why::OtherGroup},
      {"our file of our second group", [](Snapshot& s) { s.gid = kMySecondGroup; }, Us, Way::Rename,
       Why::Replaceable},
      {"attributes we cannot read", [](Snapshot& s) { s.attributesRead = false; }, Us, Way::InPlace,
       Why::AttributesUnreadable},
      {"a trusted attribute", [](Snapshot& s) { s.attributes["trusted.note"] = "x"; }, Us, Way::InPlace,
       Why::AttributesNeedPrivilege},
      {"a security attribute", [](Snapshot& s) { s.attributes["security.note"] = "x"; }, Us, Way::InPlace,
       Why::AttributesNeedPrivilege},
      {"a security attribute, saved by root", [](Snapshot& s) { s.attributes["security.note"] = "x"; }, Root,
       Way::Rename, Why::Replaceable},
      {"a user attribute and an ACL",
       [](Snapshot& s) {
         // User attributes and ACLs do not stop a rename; trusted and security ones do, unless
         // root saves.
         s.attributes["user.note"] = "x";
         s.attributes["system.posix_acl_access"] = "acl";
       },
       Us, Way::Rename, Why::Replaceable},
      {"a security label, which the security module judges",
       [](Snapshot& s) { s.attributes["security.selinux"] = "label"; }, Us, Way::Rename, Why::Replaceable},
      {"a link the kernel would not follow, or one put in the file's place",
       [](Snapshot& s) { s.kind = TargetKind::SymLink; }, Us, Way::Refuse, Why::ALink},
      {"a link put in the file's place, in a folder we may not write",
       [](Snapshot& s) {
         // Even in a folder we may not write, a link is refused as a link, not sent to the folder
         // case.
         s.kind = TargetKind::SymLink;
         s.folderWritable = false;
       },
       Us, Way::Refuse, Why::ALink},
      {"a link put in the file's place, saved by root", [](Snapshot& s) { s.kind = TargetKind::SymLink; }, Root,
       Way::Refuse, Why::ALink},
      {"another plain file of ours put in the file's place", [](Snapshot& s) { s.inode = 99; }, Us, Way::Rename,
       Why::Replaceable},
      {"a replacement the kernel refused", [](Snapshot& s) { s.replacementRefused = true; }, Us, Way::InPlace,
       Why::ReplacementRefused},
      {"a replacement refused, then the file gone read-only",
       [](Snapshot& s) {
         // A refused replacement falls back to Way::InPlace only while the file stays writable.
         s.replacementRefused = true;
         s.mayWrite = false;
       },
       Us, Way::Refuse, Why::NotWritable},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh baseline, so one row's changes never carry into the next.
    Snapshot target = OurPlainFile();
    row.change(target);
    const safesave::Decision got = Decide(target, row.who());
    // The way and the reason are checked apart, so the right way given for the wrong reason still
    // fails.
    EXPECT_EQ(got.way, row.way) << row.name << ": " << Describe(got.why);
    EXPECT_EQ(got.why, row.why) << row.name << ": " << Describe(got.why) << " instead of " << Describe(row.why);
  }
}
