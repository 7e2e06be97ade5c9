// A save keeps the extended attributes of the file it replaces: its POSIX
// ACL, security labels and user attributes. Where the new file cannot take
// one, the old file is rewritten in place and keeps them all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Classes.h"
#include "Graphics.h"
#include "SaveCase.h"
#include "TempDir.h"
#include "Unprivileged.h"

namespace {

using AttributeMap = std::map<std::string, std::string>;

// Every attribute the caller may see, links not followed.
AttributeMap AttributesOf(const std::string& path) {
  AttributeMap out;
  std::vector<char> names(1 << 16), value(1 << 16);
  const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
  EXPECT_GE(n, 0) << path << ": " << std::strerror(errno);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const ssize_t size = ::lgetxattr(path.c_str(), names.data() + at, value.data(), value.size());
    EXPECT_GE(size, 0) << names.data() + at << ": " << std::strerror(errno);
    if (size >= 0) out[names.data() + at] = std::string(value.data(), static_cast<size_t>(size));
  }
  return out;
}

void SetAttribute(const std::string& path, const char* name, const std::string& value) {
  ASSERT_EQ(::lsetxattr(path.c_str(), name, value.data(), value.size(), 0), 0)
      << path << " " << name << ": " << std::strerror(errno);
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access and
// system.posix_acl_default: a version word, then one (tag, permissions, id)
// entry each, little-endian, in the order of their tags.
struct AclEntry {
  uint16_t tag;
  uint16_t perms;
  uint32_t id;
};
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xFFFFFFFF;

std::string AclAttribute(std::initializer_list<AclEntry> entries) {
  std::string bytes;
  auto put = [&](uint32_t v, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perms, 2);
    put(e.id, 4);
  }
  return bytes;
}

// Another user may read and write, as `setfacl -m u:4242:rw` gives; the
// mask makes the group bits of the mode rw.
const std::string kSharedAcl = AclAttribute(
    {{kUserObj, 6, kNoId}, {kUser, 6, kOtherUser}, {kGroupObj, 4, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});
const std::string kSharedDefaultAcl = AclAttribute(
    {{kUserObj, 7, kNoId}, {kUser, 7, kOtherUser}, {kGroupObj, 5, kNoId}, {kMask, 7, kNoId}, {kOther, 5, kNoId}});
// A value of any bytes, a NUL among them.
const std::string kNote("swatch\0notes \xff", 14);

// Why the file system under the test folder cannot hold these cases, or
// nothing where it can.
std::string WhyNoAttributesHere() {
  TempDir dir;
  const std::string probe = dir.file("probe");
  TempDir::Write(probe, "");
  if (::lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) != 0)
    return "the file system under " + dir.path() + " takes no user attributes: " + std::strerror(errno);
  if (::lsetxattr(probe.c_str(), "system.posix_acl_access", kSharedAcl.data(), kSharedAcl.size(), 0) != 0)
    return "the file system under " + dir.path() + " takes no ACLs: " + std::strerror(errno);
  return "";
}

// Why this process may not set the attributes only a privileged one may
// (trusted.*, security.* beside file capabilities), or nothing where it may.
// Root in a container commonly lacks the capability they need.
std::string WhyNoPrivilegedAttributesHere() {
  if (::geteuid() != 0) return "the tests do not run as root";
  TempDir dir;
  const std::string probe = dir.file("probe");
  TempDir::Write(probe, "");
  for (const char* name : {"trusted.probe", "security.probe"})
    if (::lsetxattr(probe.c_str(), name, "1", 1, 0) != 0)
      return std::string("root may not set ") + name + " here: " + std::strerror(errno);
  return "";
}

// A save of the platform that goes through the safe save, with the bytes it
// writes.
struct Saver {
  const char* name;
  std::function<void(const std::string&)> save;
  std::string bytes;
};

template <class Saved>
std::string BytesOf(Saved& object) {
  TMemoryStream m;
  object.SaveToStream(m);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

}  // namespace

// Each case is saved by every saver, as an ordinary user unless the case
// needs root. Afterwards the file has the new bytes and exactly the old
// owner, mode and attributes; a replaced file is a new one, a file kept in
// place the same, and nothing is left beside it.
TEST(SafeSave, KeepsTheExtendedAttributesAndTheAclOfTheFile) {
  const std::string why = WhyNoAttributesHere();
  if (!why.empty()) GTEST_SKIP() << why;
  const uid_t me = SavingUser();
  const gid_t myGroup = SavingGroup();
  const std::string whyNotPrivileged = WhyNoPrivilegedAttributesHere();
  if (!whyNotPrivileged.empty())
    std::cout << "The cases of attributes only root may set are left out: " << whyNotPrivileged << "\n";
  TStringList list;
  list.Add("#102030");
  list.Add("#405060");
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(3, 2);
  bitmap.Canvas()->SetPixels(1, 1, RGB(10, 20, 30));
  const Saver savers[] = {
      {"a list save", [&](const std::string& path) { list.SaveToFile(path); }, BytesOf(list)},
      {"a bitmap save", [&](const std::string& path) { bitmap.SaveToFile(path); }, BytesOf(bitmap)},
  };
  struct Row {
    const char* name;
    bool privileged;  // sets or sees attributes only root may
    bool savedAsRoot;
    std::function<void(const SaveCase&, const std::string&)> make;
    mode_t modeForTheSave;  // given once the attributes are read, 0 for none
    bool inPlace;
  };
  const Row rows[] = {
      {"our file shared with another user through its ACL, with a user attribute", false, false,
       [&](const SaveCase& c, const std::string& file) {
         c.File("t.dat", 0640, me, myGroup);
         SetAttribute(file, "user.note", kNote);
         SetAttribute(file, "system.posix_acl_access", kSharedAcl);
       },
       0, false},
      {"our file without an ACL in a folder whose default ACL gives new files one", false, false,
       [&](const SaveCase& c, const std::string& file) {
         c.File("t.dat", 0644, me, myGroup);
         SetAttribute(file, "user.note", kNote);
         SetAttribute(c.folder, "system.posix_acl_default", kSharedDefaultAcl);
       },
       0, false},
      {"a file with attributes only root may set or see, saved as root", true, true,
       [&](const SaveCase& c, const std::string& file) {
         c.File("t.dat", 0640, kOtherUser, kOtherGroup);
         SetAttribute(file, "trusted.note", kNote);
         SetAttribute(file, "security.note", kNote);
         SetAttribute(file, "system.posix_acl_access", kSharedAcl);
       },
       0, false},
      {"our file with a security attribute only root may set", true, false,
       [&](const SaveCase& c, const std::string& file) {
         c.File("t.dat", 0640, me, myGroup);
         SetAttribute(file, "security.note", kNote);
         SetAttribute(file, "system.posix_acl_access", kSharedAcl);
       },
       0, true},
      {"our write-only file, whose user attribute we may not read", false, false,
       [&](const SaveCase& c, const std::string& file) {
         c.File("t.dat", 0600, me, myGroup);
         SetAttribute(file, "user.note", kNote);
       },
       0200, true},
  };
  for (const Saver& saver : savers) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(saver.name) + ", " + row.name);
      if (row.privileged && !whyNotPrivileged.empty()) continue;
      TempDir dir;
      SaveCase c(dir);
      c.Folder(0755, me, myGroup);
      const std::string file = c.at("t.dat");
      row.make(c, file);
      if (::testing::Test::HasFatalFailure()) return;
      const AttributeMap attributes = AttributesOf(file);
      if (row.modeForTheSave) {
        ASSERT_EQ(::chmod(file.c_str(), row.modeForTheSave), 0);
      }
      const struct stat before = StatOf(file);
      const size_t entries = EntriesOf(c.folder);

      auto save = [&] { return SavesWithoutError([&] { saver.save(file); }); };
      EXPECT_TRUE(row.savedAsRoot ? save() : RunUnprivileged(save)) << "the save raised an error";

      const struct stat after = StatOf(file);
      EXPECT_EQ(after.st_ino == before.st_ino, row.inPlace) << "rewritten in place, or replaced";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(EntriesOf(c.folder), entries) << "nothing left beside it";
      // So that whoever runs the tests may read it back; none of these has an ACL.
      if (row.modeForTheSave) ::chmod(file.c_str(), 0600);
      EXPECT_EQ(AttributesOf(file), attributes);
      EXPECT_EQ(TempDir::Read(file), saver.bytes);
    }
  }
}

// File capabilities belong to the bytes: the kernel takes them from a file
// whose bytes change, whoever writes. So an ordinary user, who may not set
// one, still saves such a file by rename, which leaves it none, as a write
// in place would, and keeps every other attribute.
TEST(SafeSave, AFileCapabilityGoesWithTheOldBytes) {
  const std::string why = WhyNoAttributesHere();
  if (!why.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file a capability";
  TempDir dir;
  SaveCase c(dir);
  c.Folder(0755, SavingUser(), SavingGroup());
  c.File("t.dat", 0644, SavingUser(), SavingGroup());
  const std::string file = c.at("t.dat");
  // Revision 2, permitting the binding of low ports.
  const std::string capability("\x00\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 20);
  if (::lsetxattr(file.c_str(), "security.capability", capability.data(), capability.size(), 0) != 0) {
    if (errno == EPERM) GTEST_SKIP() << "root may not give a file a capability here: " << std::strerror(errno);
    FAIL() << "security.capability: " << std::strerror(errno);
  }
  SetAttribute(file, "user.note", kNote);
  const ino_t before = StatOf(file).st_ino;
  EXPECT_TRUE(RunUnprivileged([&] {
    return SavesWithoutError([&] { SafeSaveToFile(file, [](TStream& s) { s.WriteBuffer("new", 3); }); });
  })) << "the save raised an error";
  EXPECT_NE(StatOf(file).st_ino, before) << "replaced";
  EXPECT_EQ(AttributesOf(file), (AttributeMap{{"user.note", kNote}}));
  EXPECT_EQ(TempDir::Read(file), "new");
}

// A file the save makes gets what any program's new file there gets: in a
// folder whose default ACL shares its files, the ACL with its mask whole and
// the mode that follows from it, which the umask does not touch.
TEST(SafeSave, ANewFileTakesTheFoldersDefaultAclAsAnyNewFileDoes) {
  const std::string why = WhyNoAttributesHere();
  if (!why.empty()) GTEST_SKIP() << why;
  TStringList list;
  list.Add("#102030");
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "a folder with a default ACL" : "a folder without one");
    TempDir dir;
    SaveCase c(dir);
    c.Folder(0755, SavingUser(), SavingGroup());
    if (shared) SetAttribute(c.folder, "system.posix_acl_default", kSharedDefaultAcl);
    const std::string saved = c.at("saved.dat"), made = c.at("made.dat");
    EXPECT_TRUE(RunUnprivileged([&] {
      const mode_t mask = ::umask(022);
      const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) ::close(fd);
      const bool saves = SavesWithoutError([&] { list.SaveToFile(saved); });
      ::umask(mask);
      return fd >= 0 && saves;
    })) << "the save raised an error";
    EXPECT_EQ(StatOf(saved).st_mode, StatOf(made).st_mode);
    EXPECT_EQ(AttributesOf(saved), AttributesOf(made));
    EXPECT_EQ(AttributesOf(saved).count("system.posix_acl_access"), shared ? 1u : 0u);
    EXPECT_EQ(TempDir::Read(saved), BytesOf(list));
  }
}
