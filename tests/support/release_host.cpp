/*
 * Serves HTTPS on a background thread, answering each GET from a table of prepared entries keyed
 * by path. The constructor makes the certificates, installs one catch-all handler, binds a port,
 * starts the thread and returns once the server is running. The other methods change the table or
 * the request list under the mutex the handler also takes, so a change applies from the next
 * request on. The destructor raises a stop flag first, because endless and stalled answers finish
 * only when they see it or lose their client.
 */
#include "support/release_host.h"

#include <stdexcept>

#include <httplib.h>

#include "platform/process.h"

namespace pelora::testing {

namespace {

// A tool that could not be run and one that exited nonzero both end in the same exception, so the
// constructor fails before serving. `args` must start with the subcommand, which the message
// names.
void openssl(const std::vector<std::string>& args) {
  auto code = platform::runWait("openssl", args);
  if (!code || *code != 0) throw std::runtime_error("release host: openssl " + args.at(0) + " failed");
}

// A CA and a host certificate signed by it, valid for localhost and 127.0.0.1.
void makeCertificates(const std::filesystem::path& dir) {
  auto p = [&](const char* name) { return (dir / name).string(); };
  // Shared by both `req` calls, each of which makes its own new key. `-nodes` leaves the key file
  // unencrypted, so nothing asks for a passphrase.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ec.begin(), ec.end());
  ca.insert(ca.end(), {"-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Pelora test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
  openssl(ca);
  std::vector<std::string> csr = {"req"};
  csr.insert(csr.end(), ec.begin(), ec.end());
  csr.insert(csr.end(), {"-keyout", p("host.key"), "-out", p("host.csr"), "-subj", "/CN=localhost"});
  openssl(csr);
  if (!files::writeFile(dir / "host.ext",
                        "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                        "extendedKeyUsage=serverAuth\n"))
    throw std::runtime_error("release host: cannot write host.ext");
  openssl({"x509", "-req", "-in", p("host.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-set_serial", "2",
           "-days", "2", "-extfile", p("host.ext"), "-out", p("host.pem")});
}

}  // namespace

ReleaseHost::ReleaseHost() {
  makeCertificates(dir_.path());
  server_ = std::make_unique<httplib::SSLServer>((dir_.path() / "host.pem").c_str(),
                                                 (dir_.path() / "host.key").c_str());
  if (!server_->is_valid()) throw std::runtime_error("release host: TLS setup failed");
  server_->set_tcp_nodelay(true);
  server_->Get(".*", [this](const httplib::Request& in, httplib::Response& out) {
    // Copied under the lock and used after it is released: the stall case locks `mu_` again, and a
    // later put or remove cannot change an answer under way.
    Entry e;
    {
      std::lock_guard lock(mu_);
      // Recorded before the lookup, so paths answered with 404 are listed too.
      requested_.push_back(in.path);
      auto it = entries_.find(in.path);
      if (it == entries_.end()) {
        out.status = 404;
        out.set_content("not found", "text/plain");
        return;
      }
      e = it->second;
    }
    switch (e.kind) {
      case Kind::body:
        out.set_content(e.text, "application/octet-stream");
        return;
      case Kind::redirect:
        out.status = e.status;
        out.set_header("Location", e.text);
        return;
      case Kind::endless:
        out.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
          const std::string chunk(64 * 1024, 'x');
          while (!stopping_)
            if (!sink.write(chunk.data(), chunk.size())) return false;
          return false;
        });
        return;
      case Kind::stall: {
        std::unique_lock lock(mu_);
        // Waiting gives up `mu_`, so other requests and the test's own calls go on.
        released_.wait(lock, [this] { return stopping_.load(); });
        out.status = 503;
        return;
      }
    }
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("release host: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseHost::~ReleaseHost() {
  {
    // Without the lock, a stalled handler could read false, miss the notification and then wait
    // forever.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ReleaseHost::url(const std::string& path, const std::string& host) const {
  return "https://" + host + ":" + std::to_string(port_) + path;
}

void ReleaseHost::put(const std::string& path, std::string body) {
  std::lock_guard lock(mu_);
  entries_[path] = Entry{Kind::body, std::move(body), 200};
}

void ReleaseHost::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  entries_.erase(path);
}

void ReleaseHost::redirect(const std::string& path, std::string location, int status) {
  std::lock_guard lock(mu_);
  entries_[path] = Entry{Kind::redirect, std::move(location), status};
}

void ReleaseHost::endless(const std::string& path) {
  std::lock_guard lock(mu_);
  entries_[path] = Entry{Kind::endless, "", 200};
}

void ReleaseHost::stall(const std::string& path) {
  std::lock_guard lock(mu_);
  entries_[path] = Entry{Kind::stall, "", 200};
}

std::vector<std::string> ReleaseHost::requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

void ReleaseHost::clearRequested() {
  std::lock_guard lock(mu_);
  requested_.clear();
}

}  // namespace pelora::testing
