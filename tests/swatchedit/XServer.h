// A virtual X display (Xvfb) of a test's own, and what the desktop reads off
// the top-level windows on it: for the programs' own name, which only a
// real window system shows.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

class XServer {
 public:
  // Waits until the server is ready; Display() is empty when it could not start.
  XServer() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const std::string fd = std::to_string(ready[1]);  // before the fork: the child only execs
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // No reset when the last client leaves: a program starting then would find no server.
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0",
               "1024x768x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (pid_ > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (c == '\n' && !number.empty()) display_ = ":" + number;
    if (!display_.empty()) connection_ = xcb_connect(display_.c_str(), nullptr);
  }
  ~XServer() {
    if (connection_) xcb_disconnect(connection_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when the server did not start or takes no connection.
  const std::string& Display() const { return connection_ && !xcb_connection_has_error(connection_) ? display_ : none_; }

  // The class hint (instance, class) of every top-level window that has one.
  std::vector<std::pair<std::string, std::string>> WindowClasses() const {
    std::vector<std::pair<std::string, std::string>> classes;
    xcb_connection_t* c = connection_;
    if (!Display().empty()) {
      const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
      if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
          xcb_get_property_cookie_t cookie =
              xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
          if (xcb_get_property_reply_t* hint = xcb_get_property_reply(c, cookie, nullptr)) {
            // Two strings, each ended by a NUL.
            const std::string value(static_cast<const char*>(xcb_get_property_value(hint)),
                                    static_cast<std::size_t>(xcb_get_property_value_length(hint)));
            const std::size_t end = value.find('\0');
            if (end != std::string::npos)
              classes.emplace_back(value.substr(0, end), std::string(value.c_str() + end + 1));
            std::free(hint);
          }
        }
        std::free(tree);
      }
    }
    return classes;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
  const std::string none_;
  xcb_connection_t* connection_ = nullptr;
};
