// A small ext4 of its own, made on a file in a fresh folder and mounted
// through a loop device, for saves whose room ext4 counts in blocks: what a
// reservation takes and gives back shows in the disk's free blocks. Needs
// root, loop devices and mkfs.ext4 (e2fsprogs); where one is missing the
// case is skipped with the reason.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"

class LoopDisk {
 public:
  explicit LoopDisk(int Megabytes) : image_(dir_.file("disk.img")), root_(dir_.file("disk")) {
    std::filesystem::create_directory(root_);
    if (::geteuid() != 0) {
      why_ = "mounting an ext4 needs root";
      return;
    }
    const std::string mkfs = Mkfs();
    if (mkfs.empty()) {
      why_ = "mkfs.ext4 is missing (e2fsprogs)";
      return;
    }
    {
      const int image = ::open(image_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      const bool sized = image >= 0 && ::ftruncate(image, off_t{Megabytes} << 20) == 0;
      if (image >= 0) ::close(image);
      if (!sized) {
        why_ = std::string("no disk image: ") + std::strerror(errno);
        return;
      }
    }
    // No reserved blocks, no lazy initialisation after the mount: the free
    // blocks change only with what the case does.
    if (!Run({mkfs, "-q", "-F", "-m", "0", "-E", "nodiscard,lazy_itable_init=0,lazy_journal_init=0", image_})) {
      why_ = "mkfs.ext4 failed";
      return;
    }
    if (!Attach()) return;
    if (::mount(device_.c_str(), root_.c_str(), "ext4", MS_NOSUID | MS_NODEV, "") != 0) {
      why_ = std::string("the ext4 cannot be mounted here: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    std::filesystem::create_directory(Folder());
  }
  ~LoopDisk() {
    if (mounted_ && ::umount(root_.c_str()) != 0) ::umount2(root_.c_str(), MNT_DETACH);
    if (loop_ >= 0) {
      // Detached when the last user closes it; asked for all the same where
      // the mount never took it.
      if (!mounted_) ::ioctl(loop_, LOOP_CLR_FD, 0);
      ::close(loop_);
    }
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  // Why the disk is not there, or nothing where it is.
  const std::string& WhyNot() const { return why_; }
  // The folder the cases save in; the filler lies outside it.
  std::string Folder() const { return root_ + "/work/"; }

  // Free blocks of the disk's own size, once what is written is on the
  // disk: ext4 counts blocks it has not placed yet as taken.
  int64_t FreeBlocks() const { return Counts().f_bfree; }
  // Of those, the ones a file may have: ext4 keeps some for its own use.
  int64_t BlocksForFiles() const { return Counts().f_bavail; }
  int64_t BlockSize() const { return Counts().f_frsize; }

  // Fills the disk, then frees Leave bytes from the filler's end: the last
  // free blocks lie together.
  bool FillLeaving(int64_t Leave) {
    const int fd = ::open((root_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> chunk(1 << 16, 'f');
    for (size_t piece = chunk.size(); piece > 0; piece /= 2)
      while (::write(fd, chunk.data(), piece) == static_cast<ssize_t>(piece)) {
      }
    struct stat st{};
    const bool done = ::fsync(fd) == 0 && ::fstat(fd, &st) == 0 && st.st_size > Leave &&
                      ::ftruncate(fd, st.st_size - Leave) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    ::sync();
    return done;
  }

 private:
  struct statvfs Counts() const {
    struct statvfs st{};
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0 || ::fstatvfs(fd, &st) != 0) st = {};
    if (fd >= 0) ::close(fd);
    return st;
  }

  static std::string Mkfs() {
    for (const char* path : {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"})
      if (::access(path, X_OK) == 0) return path;
    return "";
  }

  static bool Run(const std::vector<std::string>& Args) {
    std::vector<char*> argv;
    for (const std::string& arg : Args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Binds the image to a free loop device. Another program may take the
  // device the kernel named free first: then the next one is asked for.
  bool Attach() {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
      why_ = std::string("no loop devices here: ") + std::strerror(errno);
      return false;
    }
    const int image = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
    for (int tries = 0; tries < 20 && image >= 0 && loop_ < 0; ++tries) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) break;
      device_ = "/dev/loop" + std::to_string(number);
      const int loop = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
      if (loop < 0) break;
      struct loop_config config{};
      config.fd = static_cast<uint32_t>(image);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
        loop_ = loop;
        break;
      }
      const int error = errno;
      ::close(loop);
      if (error != EBUSY) {
        errno = error;
        break;
      }
    }
    if (loop_ < 0) why_ = std::string("no loop device could be bound: ") + std::strerror(errno);
    if (image >= 0) ::close(image);
    ::close(control);
    return loop_ >= 0;
  }

  TempDir dir_;
  std::string image_;
  std::string root_;
  std::string device_;
  std::string why_;
  int loop_ = -1;
  bool mounted_ = false;
};
