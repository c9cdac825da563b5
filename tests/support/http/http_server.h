// A real HTTP or HTTPS server on 127.0.0.1 and a free port, inside the test process. A test registers its
// handlers on server(), calls start(), points its client at base_url() and stops the server (or lets the
// destructor do it). The HTTPS form uses a self-signed certificate made for the run, which no trust store
// knows; it exists where cpp-httplib is built with OpenSSL (not in the Windows suite).
#pragma once

#include <httplib.h>
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif
#ifdef CPPHTTPLIB_ZLIB_SUPPORT
#include <zlib.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testsupport {

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
/// A self-signed certificate for 127.0.0.1 with its key, made with OpenSSL.
class SelfSignedCertificate {
public:
    SelfSignedCertificate() : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
        if (!key_ || !cert_) {
            throw std::runtime_error("cannot make a test certificate");
        }
        X509_set_version(cert_.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_.get()), 24 * 3600);
        X509_set_pubkey(cert_.get(), key_.get());
        X509_NAME* name = X509_get_subject_name(cert_.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_.get(), name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert_.get(), cert_.get(), nullptr, nullptr, 0);
        if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert_.get(), san, -1);
            X509_EXTENSION_free(san);
        }
        if (X509_sign(cert_.get(), key_.get(), EVP_sha256()) == 0) {
            throw std::runtime_error("cannot sign the test certificate");
        }
    }

    X509* cert() const { return cert_.get(); }
    EVP_PKEY* key() const { return key_.get(); }

private:
    struct FreeKey {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct FreeCert {
        void operator()(X509* c) const { X509_free(c); }
    };
    std::unique_ptr<EVP_PKEY, FreeKey> key_;
    std::unique_ptr<X509, FreeCert> cert_;
};
#endif

class HttpServer {
public:
    enum class Scheme { http, https };

    explicit HttpServer(Scheme scheme = Scheme::http) : scheme_(scheme) {
        if (scheme == Scheme::https) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
            SelfSignedCertificate certificate;
            // The server's TLS context takes its own references to both.
            server_ = std::make_unique<httplib::SSLServer>(certificate.cert(), certificate.key());
#else
            throw std::logic_error("this test server is built without TLS");
#endif
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        server_->set_keep_alive_timeout(1);
        server_->set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests_; });
    }

    ~HttpServer() {
        stop();
    }
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Register handlers here before start().
    httplib::Server& server() {
        return *server_;
    }

    void start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            throw std::runtime_error("cannot bind a test server on 127.0.0.1");
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    /// Releases the stalled handlers, closes the server and waits for its threads.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    int port() const {
        return port_;
    }
    std::string base_url() const {
        return std::string(scheme_ == Scheme::https ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port_);
    }

    /// How many requests the server has answered (or given up on) so far.
    int requests() const {
        return requests_;
    }

    /// Blocks the calling handler until the server stops.
    void wait_until_stopped() {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
    }

    /// A handler that accepts the request and sends nothing until the server stops.
    httplib::Server::Handler stall() {
        return [this](const httplib::Request&, httplib::Response&) { wait_until_stopped(); };
    }

private:
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::atomic<int> requests_{0};
};

#ifdef CPPHTTPLIB_ZLIB_SUPPORT
/// `data` deflated at the best compression and ended with `flush`; `window_bits` as zlib takes them (-15: a
/// raw stream, 15 + 16: a gzip stream with its header and trailer).
inline std::string deflate_stream(std::string_view data, int window_bits, int flush) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

/// `data` as a whole gzip stream, as a server sends a body with "Content-Encoding: gzip".
inline std::string gzip(std::string_view data) {
    return deflate_stream(data, 15 + 16, Z_FINISH);
}

/// A gzip stream that decodes to `size` zero bytes, made without ever holding them: the deflate blocks of
/// 1 MiB of zeros, ended by a full flush so that they stand alone, are repeated, then a last piece ends it.
inline std::string gzip_zeros(std::uint64_t size) {
    constexpr size_t block = size_t(1) << 20;
    const std::string zeros(block, '\0');
    const std::string whole_block = deflate_stream({zeros.data(), block}, -15, Z_FULL_FLUSH);
    const uLong block_crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), block);

    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    uLong crc = crc32(0, nullptr, 0);
    for (std::uint64_t left = size / block; left > 0; --left) {
        out += whole_block;
        crc = crc32_combine(crc, block_crc, block);
    }
    const size_t rest = static_cast<size_t>(size % block);
    out += deflate_stream({zeros.data(), rest}, -15, Z_FINISH);
    crc = crc32_combine(crc, crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), rest),
                        rest);
    for (std::uint32_t value : {static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size)}) {
        for (int shift = 0; shift < 32; shift += 8) {
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    return out;
}
#endif

}  // namespace testsupport
