#include "metrics_web.h"

#include <gnutls/gnutls.h>
#include <microhttpd.h>

#include "settings.h"

namespace tavd::metrics {

namespace {

gnutls_datum_t datum(const std::string& text) {
  return {reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), static_cast<unsigned>(text.size())};
}

// The same check the TLS library makes when the server starts: each file PEM, and the key
// the certificate's.
std::string key_pair_fault(const std::string& cert_pem, const std::string& key_pem) {
  gnutls_certificate_credentials_t credentials = nullptr;
  if (gnutls_certificate_allocate_credentials(&credentials) < 0) return "no memory for TLS credentials";
  const gnutls_datum_t cert = datum(cert_pem);
  const gnutls_datum_t key = datum(key_pem);
  const int status = gnutls_certificate_set_x509_key_mem2(credentials, &cert, &key, GNUTLS_X509_FMT_PEM, nullptr, 0);
  gnutls_certificate_free_credentials(credentials);
  return status < 0 ? gnutls_strerror(status) : std::string();
}

std::string directory_of(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

}  // namespace

std::string load_web_setup(const std::string& file, WebSetup& out) {
  out = WebSetup{};
  std::string text;
  if (std::string error = read_small_file(file, text); !error.empty()) return error;
  if (std::string error = parse_web_config(text, directory_of(file), out.config); !error.empty())
    return file + ":" + error;
  if (!out.config.tls()) return {};
  if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
    return file + ": tls_server_config: this libmicrohttpd has no TLS";
  if (std::string error = read_small_file(out.config.cert_file, out.cert_pem); !error.empty())
    return file + ": cert_file: " + error;
  if (std::string error = read_small_file(out.config.key_file, out.key_pem); !error.empty())
    return file + ": key_file: " + error;
  if (std::string why = key_pair_fault(out.cert_pem, out.key_pem); !why.empty())
    return file + ": " + out.config.cert_file + " and " + out.config.key_file + " are not a certificate and its key: " +
           why;
  return {};
}

}  // namespace tavd::metrics
