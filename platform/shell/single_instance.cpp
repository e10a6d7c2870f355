/*
 * Keeps one running instance by means of a Unix socket. A launch first tries to connect: if
 * something listens, it sends its arguments and folder as JSON, closes its writing side and waits
 * briefly for an acknowledgement. Otherwise it binds the socket itself and starts a thread that
 * accepts such messages and passes them to the listener. An eventfd wakes that thread so the
 * destructor can join it before closing the descriptors.
 */
#include "platform/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "platform/os/unique_fd.h"
#include "platform/shell/app.h"
#include "platform/shell/process_info.h"

namespace olv::shell {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kTimeoutMs = 2000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

using Fd = os::UniqueFd;

// Asks the kernel for the peer's credentials, so the answer does not depend on anything the peer
// sends. A failed query counts as a different user.
bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
}

void set_timeouts(int fd) {
  // 2000 ms becomes 2 s and 0 µs. The limit applies to each send or recv call, so a silent peer
  // cannot block one forever.
  timeval tv{kTimeoutMs / 1000, (kTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The message has no length field; the peer's end of writing marks its end. A timeout, an error or
// more than `limit` bytes gives nullopt, never a partial message.
std::optional<std::string> read_until_eof(int fd, std::size_t limit) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

std::expected<sockaddr_un, std::string> address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL must fit too: with Linux's 108-byte sun_path, the longest accepted path
  // has 107 bytes.
  if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

enum class Connect { Handed, NoInstance };

// Hands `self` to a running instance, if one listens.
std::expected<Connect, std::string> hand_over(const sockaddr_un& addr, const LaunchRequest& self) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno_text("socket"));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // ENOENT means there is no socket file, ECONNREFUSED that there is one but nobody listens.
    // Both let the caller take over; other errors stop the launch.
    if (errno == ECONNREFUSED || errno == ENOENT) return Connect::NoInstance;
    return std::unexpected(errno_text("connect"));
  }
  if (!same_user(fd.get())) return std::unexpected("the instance socket belongs to another user");
  set_timeouts(fd.get());
  const std::string message = nlohmann::json{{"args", self.args}, {"cwd", self.cwd}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Closing the writing side gives the reader its end of file. Without it, serve would keep
  // waiting until its receive timeout and drop the message.
  if (write_all(fd.get(), message)) ::shutdown(fd.get(), SHUT_WR);
  // Wait (bounded) for the running instance to take the request.
  char ack[8];
  (void)::recv(fd.get(), ack, sizeof ack, 0);
  return Connect::Handed;
}

}  // namespace

std::expected<std::string, std::string> runtime_folder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  // A relative or missing XDG_RUNTIME_DIR, or one that is not a directory, falls through to the
  // /tmp folder.
  if (xdg && xdg[0] == '/') {
    struct stat st{};
    if (::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(xdg);
  }
  const std::string folder = "/tmp/" + std::to_string(getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(folder.c_str()));
  // /tmp is shared: the folder must be a real folder of ours that no one else
  // can write into.
  struct stat st{};
  // lstat does not follow links, so a symbolic link fails the directory test below. An existing
  // folder keeps its mode: 0700 and 0755 pass, 0775 is refused because of group write.
  if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(errno_text(folder.c_str()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0022) != 0)
    return std::unexpected(folder + " is not a private folder of this user");
  return folder;
}

std::expected<std::unique_ptr<InstanceLock>, std::string> InstanceLock::acquire(const std::string& identifier,
                                                                               const LaunchRequest& self,
                                                                               Listener listener,
                                                                               std::optional<std::string> folder) {
  if (!folder) {
    auto found = runtime_folder();
    if (!found) return std::unexpected(found.error());
    folder = *found;
  }
  const std::string path = *folder + "/" + identifier + ".sock";
  auto addr = address_of(path);
  if (!addr) return std::unexpected(addr.error());

  // A lost race for the bind starts a new pass at hand_over; the bound on passes turns endless
  // contention into an error.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto handed = hand_over(*addr, self);
    if (!handed) return std::unexpected(handed.error());
    // A null pointer inside a successful result tells the caller that another instance took the
    // request; failures use the error side instead.
    if (*handed == Connect::Handed) return std::unique_ptr<InstanceLock>();

    // Nobody listens: a socket file left by an ended instance is replaced.
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
      // bind fails while the path exists, so the old file has to go first, but a file that is not
      // a socket or belongs to another user is left alone.
      if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid()) return std::unexpected(path + " is not this user's socket");
      ::unlink(path.c_str());
    }
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return std::unexpected(errno_text("socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      if (errno == EADDRINUSE) continue;  // another launch won the race; hand over to it
      return std::unexpected(errno_text("bind"));
    }
    ::chmod(path.c_str(), 0600);
    // The inode recorded here lets the destructor recognise its own socket file later.
    if (::listen(fd.get(), 8) != 0 || ::lstat(path.c_str(), &st) != 0) return std::unexpected(errno_text("listen"));
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) return std::unexpected(errno_text("eventfd"));
    // The lock takes over both descriptors and closes them in its destructor.
    return std::unique_ptr<InstanceLock>(new InstanceLock(fd.release(), wake, path, st.st_ino, std::move(listener)));
  }
  return std::unexpected("cannot take the instance socket " + path);
}

InstanceLock::InstanceLock(int fd, int wake_fd, std::string path, ino_t inode, Listener listener)
    : fd_(fd), wake_fd_(wake_fd), path_(std::move(path)), inode_(inode), listener_(std::move(listener)) {
  // Started in the body, after every member is initialised, because serve uses them at once.
  thread_ = std::thread([this] { serve(); });
}

// Wakes and joins the thread before closing the descriptors it polls. The listener must therefore
// not destroy the lock, since it runs on that same thread.
InstanceLock::~InstanceLock() {
  std::uint64_t one = 1;
  (void)::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  // Remove the socket only while it is still ours (a later instance may have
  // replaced it).
  struct stat now{};
  if (::lstat(path_.c_str(), &now) == 0 && now.st_ino == inode_) ::unlink(path_.c_str());
  ::close(fd_);
  ::close(wake_fd_);
}

void InstanceLock::serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake descriptor is checked first, so shutdown wins over a waiting connection.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.get() < 0) continue;
    if (!same_user(client.get())) continue;
    set_timeouts(client.get());
    auto message = read_until_eof(client.get(), kMaxMessage);
    if (!message) continue;
    // Text that is not a JSON object still reaches the listener, as a request with no arguments
    // and an empty folder. Entries of the wrong type are skipped.
    auto doc = nlohmann::json::parse(*message, nullptr, false);
    LaunchRequest request;
    if (doc.is_object()) {
      if (auto it = doc.find("args"); it != doc.end() && it->is_array())
        for (const auto& a : *it)
          if (a.is_string()) request.args.push_back(a.get<std::string>());
      if (auto it = doc.find("cwd"); it != doc.end() && it->is_string()) request.cwd = it->get<std::string>();
    }
    // Acknowledged before the listener runs, so the other launch does not wait for its work to
    // finish.
    write_all(client.get(), "ok\n");
    if (listener_) listener_(std::move(request));
  }
}

SingleInstancePlugin::SingleInstancePlugin(std::string identifier, Callback on_launch)
    : identifier_(std::move(identifier)), on_launch_(std::move(on_launch)) {}

std::expected<void, std::string> SingleInstancePlugin::initialize(App& app) {
  LaunchRequest self{own_arguments(), current_folder()};
  // The callback captures the plugin and the app by address. Resetting lock_ in shutdown joins the
  // thread, so no callback runs after that.
  auto lock = InstanceLock::acquire(identifier_, self, [this, &app](LaunchRequest request) {
    if (on_launch_) on_launch_(app, std::move(request.args), std::move(request.cwd));
  });
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) {
    // Another instance is running and has been told; this launch ends here.
    std::fflush(nullptr);
    std::exit(0);
  }
  lock_ = std::move(*lock);
  return {};
}

}  // namespace olv::shell
