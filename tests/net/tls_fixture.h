// A test CA, a second CA, certificates, two RSA key pairs and the Base64
// signature of the text abc made with the openssl command in
// a temporary folder at first use, removed when the test program ends; and
// a plain TLS client over the library's binding for the server tests.
#pragma once

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace zav_test {

class TlsFiles {
 public:
  // The files, made once per test program; empty folder() when the
  // openssl command failed.
  static const TlsFiles& Get() {
    static TlsFiles files;
    return files;
  }
  const std::string& folder() const { return folder_; }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  bool ok() const { return ok_; }

  ~TlsFiles() {
    if (!folder_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(folder_, ec);
    }
  }

 private:
  TlsFiles() {
    char templ[] = "/tmp/zav_tls_XXXXXX";
    if (mkdtemp(templ) == nullptr) return;
    folder_ = templ;
    ok_ = Make();
  }
  bool Run(const std::string& command) const {
    const std::string line = "cd '" + folder_ + "' && { " + command + " ; } >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
  }
  bool Ca(const std::string& name, const std::string& cn) const {
    return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
               ".key -out " + name + ".pem -days 3 -subj '/CN=" + cn +
               "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  }
  // A leaf signed by ca with the given subject name and alternative names,
  // and its chain file (leaf, then the CA).
  bool Leaf(const std::string& name, const std::string& cn, const std::string& san, const std::string& ca) const {
    {
      std::ofstream ext(Path(name + ".ext"));
      ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
    }
    return Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name + ".key -out " +
               name + ".csr -subj '/CN=" + cn + "'") &&
           Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
               ".key -CAcreateserial -days 3 -out " + name + ".pem -extfile " + name + ".ext") &&
           Run("cat " + name + ".pem " + ca + ".pem > " + name + "_chain.pem");
  }
  bool Make() const {
    return Ca("ca", "ZAV Test CA") && Ca("other_ca", "ZAV Other CA") &&
           Leaf("server", "localhost", "DNS:localhost,IP:127.0.0.1", "ca") &&
           Leaf("alpha", "alpha.test", "DNS:alpha.test", "ca") &&
           Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key") &&
           Run("openssl pkey -in rsa.key -pubout -out rsa_pub.pem") &&
           Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2.key") &&
           Run("openssl pkey -in rsa2.key -pubout -out rsa2_pub.pem") &&
           Run("printf abc | openssl dgst -sha256 -sign rsa.key | base64 -w0 > abc.sig");
  }

  std::string folder_;
  bool ok_ = false;
};

#define REQUIRE_TLS_FILES()                                                  \
  do {                                                                       \
    ASSERT_TRUE(::zav_test::TlsFiles::Get().ok()) << "openssl command failed"; \
  } while (0)

// A loopback listener on a free port.
inline int ListenLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) return -1;
  socklen_t len = sizeof a;
  (void)getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

inline int ConnectLoopback(uint16_t port) {
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(c);
    return -1;
  }
  return c;
}

// The outcome of one client handshake made with the binding.
struct ClientOutcome {
  int64_t connect = 0;    // SSL_connect's result
  int64_t verify = -1;    // SSL_get_verify_result
  std::string subject;    // the peer certificate's subject line
};

// A blocking client handshake on fd: the server name sni (none when
// empty), the chain checked against ca_file. The descriptor stays open.
inline ClientOutcome ClientHandshake(int fd, const std::string& sni, const std::string& ca_file) {
  ClientOutcome out;
  void* ctx = Ssl_SSL_CTX_new(Ssl_TLS_client_method());
  (void)Ssl_SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  Ssl_SSL_CTX_set_verify(ctx, 0, nullptr);
  void* ssl = Ssl_SSL_new(ctx);
  if (!sni.empty()) (void)Ssl_SSL_set_tlsext_host_name(ssl, sni.c_str());
  (void)Ssl_SSL_set_fd(ssl, fd);
  out.connect = Ssl_SSL_connect(ssl);
  out.verify = Ssl_SSL_get_verify_result(ssl);
  if (void* cert = Ssl_SSL_get1_peer_certificate(ssl)) {
    char line[256] = {};
    (void)Ssl_X509_NAME_oneline(Ssl_X509_get_subject_name(cert), line, sizeof line);
    out.subject = line;
    Ssl_X509_free(cert);
  }
  if (out.connect == 1) (void)Ssl_SSL_shutdown(ssl);
  Ssl_ERR_clear_error();
  Ssl_SSL_free(ssl);
  Ssl_SSL_CTX_free(ctx);
  return out;
}

}  // namespace zav_test

namespace zav_test {

// A one-connection TLS server of the test on a loopback port: it accepts,
// serves the chain with the key, answers one TLS read with "pong" and
// closes with close_notify. Joined by the destructor (the listener is
// closed first, so a server whose client never came ends too). Ended
// otherwise, it reads one more record after "pong" (so that nothing the
// client sent is left unread) and then closes without close_notify, or
// resets the connection. A held server answers only once Release() is
// called (or it is ended), so that its client's read waits for it.
class OneShotTlsServer {
 public:
  enum class End { kCloseNotify, kStreamEnd, kReset };
  OneShotTlsServer(const std::string& chain, const std::string& key, End end = End::kCloseNotify,
                   bool held = false)
      : released_(!held) {
    listen_fd_ = ListenLoopback(&port_);
    ctx_ = Ssl_SSL_CTX_new(Ssl_TLS_server_method());
    (void)Ssl_SSL_CTX_use_certificate_chain_file(ctx_, chain.c_str());
    (void)Ssl_SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), 1);
    thread_ = std::thread([this, end] {
      // The server's writes to a client that is gone fail with EPIPE on
      // this thread instead of ending the test program.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      const int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      peer_fd_.store(fd);
      // A destructor that looked for the peer before it was stored has set
      // stopping_ first: the server ends here instead of waiting for a
      // handshake that may never come.
      if (stopping_.load()) {
        peer_fd_.store(-1);
        close(fd);
        return;
      }
      void* ssl = Ssl_SSL_new(ctx_);
      (void)Ssl_SSL_set_fd(ssl, fd);
      if (Ssl_SSL_accept(ssl) == 1) {
        char buf[64];
        if (Ssl_SSL_read(ssl, buf, sizeof buf) > 0) {
          released_.wait(false);
          if (!stopping_.load()) (void)Ssl_SSL_write(ssl, "pong", 4);
        }
        if (end == End::kCloseNotify) {
          (void)Ssl_SSL_shutdown(ssl);
        } else {
          (void)Ssl_SSL_read(ssl, buf, sizeof buf);
          if (end == End::kReset) {
            const linger l{1, 0};
            (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          }
        }
      }
      Ssl_ERR_clear_error();
      Ssl_SSL_free(ssl);
      peer_fd_.store(-1);
      close(fd);
    });
  }
  // A client that never sends ends the server's read too.
  ~OneShotTlsServer() {
    stopping_.store(true);
    Release();
    shutdown(listen_fd_, SHUT_RDWR);
    const int peer = peer_fd_.load();
    if (peer >= 0) shutdown(peer, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
    Ssl_SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }
  void Release() {
    released_.store(true);
    released_.notify_all();
  }

 private:
  std::atomic<bool> released_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  void* ctx_ = nullptr;
  std::atomic<int> peer_fd_{-1};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Runs read on a thread of its own and, once that thread waits in the
// system for input (poll, read or recv), interrupts the wait with a signal
// whose handler asks for no restart; then releases the held server, so
// that the read can only succeed by waiting again after the interruption.
// The handler's flag, set on the reading thread, says the signal arrived
// before the server answered.
inline void InterruptBlockedRead(OneShotTlsServer& server, const std::function<void()>& read) {
  static std::atomic<bool> handled{false};
  handled.store(false);
  struct sigaction action {}, previous {};
  action.sa_handler = [](int) { handled.store(true); };
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    read();
    done.store(true);
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The numbers of poll, ppoll, read and recvfrom, for an x86-64 host and
  // an AArch64 one (the file names the host thread's call under qemu too).
  const std::string file = "/proc/self/task/" + std::to_string(tid.load()) + "/syscall";
  const auto waiting = [&file] {
    std::ifstream in(file);
    std::string number;
    in >> number;
    for (const char* n : {"7", "271", "0", "45", "73", "63", "207"})
      if (number == n) return true;
    return false;
  };
  // A read that ended without waiting is not interrupted; its result
  // tells the caller.
  while (!done.load() && !waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done.load()) {
    (void)syscall(SYS_tgkill, getpid(), tid.load(), SIGUSR1);
    while (!handled.load()) std::this_thread::yield();
  }
  server.Release();
  reader.join();
  (void)sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace zav_test
