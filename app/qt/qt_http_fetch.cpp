#include "qt/qt_http_fetch.hpp"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <utility>

namespace vantorel {

QtHttpFetch::QtHttpFetch(QObject* parent) : QObject(parent) {
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void QtHttpFetch::trustOnlyCertificatesForTesting(QList<QSslCertificate> certificates) {
    testAuthorities_ = std::move(certificates);
}

void QtHttpFetch::get(const HttpRequest& request, Completion completion) {
    QNetworkRequest out(QUrl(QString::fromStdString(request.url), QUrl::StrictMode));
    out.setTransferTimeout(static_cast<int>(request.timeout.count()));
    for (const auto& [name, value] : request.headers)
        out.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (request.ignoreCachedData)
        out.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (testAuthorities_) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(*testAuthorities_);
        out.setSslConfiguration(tls);
    }

    QNetworkReply* reply = network_.get(out);
    connect(reply, &QNetworkReply::finished, this, [reply, completion = std::move(completion)] {
        reply->deleteLater();
        HttpResponse response;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            response.status = status.toInt();
            response.body = reply->readAll().toStdString();
        }
        if (completion) completion(std::move(response));
    });
}

}  // namespace vantorel
