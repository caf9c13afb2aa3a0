#pragma once

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslCertificate>
#include <optional>

#include "platform/http_fetch.hpp"

namespace vantorel {

// HTTPS through QNetworkAccessManager. Completions run on the thread that owns this object (the
// main thread in the application). Requests follow redirects only to equally safe addresses, so
// an https request never ends on plain http.
class QtHttpFetch final : public QObject, public HttpFetch {
    Q_OBJECT

  public:
    explicit QtHttpFetch(QObject* parent = nullptr);

    void get(const HttpRequest& request, Completion completion) override;

    // Test hook: trust exactly these certificate authorities instead of the system's, so that a
    // test can serve HTTPS from 127.0.0.1 with a certificate it made itself.
    void trustOnlyCertificatesForTesting(QList<QSslCertificate> certificates);

  private:
    QNetworkAccessManager network_;
    std::optional<QList<QSslCertificate>> testAuthorities_;
};

}  // namespace vantorel
