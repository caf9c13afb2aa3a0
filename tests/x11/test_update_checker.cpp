#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults.hpp"
#include "platform/system_log.hpp"
#include "qt/qt_http_fetch.hpp"
#include "qt/qt_main_queue.hpp"
#include "shell/app_model.hpp"
#include "shell/update_checker.hpp"
#include "vantorel/in_memory_trust_store.hpp"

namespace vantorel {
namespace {

bool spinUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A certificate for 127.0.0.1, made afresh for this run.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static const TestCertificate& get() {
        static const TestCertificate made = make();
        return made;
    }

  private:
    static TestCertificate make() {
        QTemporaryDir dir;
        const QString keyPath = dir.filePath(QStringLiteral("key.pem"));
        const QString certPath = dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(
            QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
             QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certPath,
             QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"),
             QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
             QStringLiteral("subjectAltName=IP:127.0.0.1")});
        EXPECT_TRUE(openssl.waitForFinished(30000));
        EXPECT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
        QFile certFile(certPath);
        QFile keyFile(keyPath);
        EXPECT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
        return TestCertificate{QSslCertificate(&certFile, QSsl::Pem), QSslKey(&keyFile, QSsl::Ec, QSsl::Pem)};
    }
};

// An HTTPS server on 127.0.0.1 that gives every request the same prepared response, or none.
class TestHttpsServer {
  public:
    TestHttpsServer() {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(TestCertificate::get().certificate);
        tls.setPrivateKey(TestCertificate::get().key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        QObject::connect(&server_, &QSslServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
        });
        EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    }

    // The status line's code and reason, and the body; none: accept and never answer.
    void respond(std::optional<std::pair<std::string, std::string>> response) {
        response_ = std::move(response);
    }

    std::string url() const {
        return "https://127.0.0.1:" + std::to_string(server_.serverPort()) + "/version.json";
    }
    const std::vector<std::string>& requests() const { return requests_; }

  private:
    void serve(QTcpSocket* socket) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (!buffer->contains("\r\n\r\n")) return;
            requests_.push_back(buffer->toStdString());
            buffer->clear();
            if (!response_) return;
            const auto& [status, body] = *response_;
            const std::string reply =
                "HTTP/1.1 " + status +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            socket->write(reply.data(), static_cast<qint64>(reply.size()));
            socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QSslServer server_;
    std::optional<std::pair<std::string, std::string>> response_;
    std::vector<std::string> requests_;
};

// Counts finished requests, so that a test knows when a silent answer has been handled.
class CountingFetch final : public HttpFetch {
  public:
    explicit CountingFetch(HttpFetch& inner) : inner_(inner) {}
    void get(const HttpRequest& request, Completion completion) override {
        requests.push_back(request);
        inner_.get(request, [this, completion = std::move(completion)](HttpResponse response) {
            responses.push_back(response);
            completion(std::move(response));
        });
    }
    std::vector<HttpRequest> requests;
    std::vector<HttpResponse> responses;

  private:
    HttpFetch& inner_;
};

class FakeTimer final : public UpdateChecker::Timer {
  public:
    explicit FakeTimer(bool& alive) : alive_(alive) { alive_ = true; }
    ~FakeTimer() override { alive_ = false; }

  private:
    bool& alive_;
};

class NoLoginItems final : public LoginItems {
  public:
    bool isEnabled() const override { return false; }
    void registerItem() override {}
    void unregisterItem() override {}
};

const std::string kManifest =
    R"({"mac": {"version": "9.9", "url": "https://example.com/vantorel"}, "ios": {}})";

class UpdateCheckerTest : public ::testing::Test {
  protected:
    UpdateCheckerTest()
        : model(AppModel::Platform{mainQueue, defaults, loginItems, log, {}, {}}, true,
                std::make_shared<InMemoryTrustStore>()),
          counting(fetch) {
        fetch.trustOnlyCertificatesForTesting({TestCertificate::get().certificate});
    }

    std::shared_ptr<UpdateChecker> makeChecker() {
        return UpdateChecker::create(
            model,
            UpdateChecker::Platform{.http = counting,
                                    .mainQueue = mainQueue,
                                    .startTimer =
                                        [this](std::chrono::seconds interval, std::function<void()> tick) {
                                            timerInterval = interval;
                                            timerTick = std::move(tick);
                                            return std::make_unique<FakeTimer>(timerAlive);
                                        },
                                    .manifestURL = server.url(),
                                    .runningVersion = "1.0"});
    }

    // One check against `response`; returns once its answer has been handled.
    void checkOnce(std::pair<std::string, std::string> response) {
        server.respond(std::move(response));
        auto checker = makeChecker();
        const auto before = counting.responses.size();
        checker->check();
        ASSERT_TRUE(spinUntil([&] { return counting.responses.size() == before + 1; }));
        settle();
    }

    QtMainQueue mainQueue;
    InMemoryDefaults defaults;
    NoLoginItems loginItems;
    RecordingSystemLog log;
    AppModel model;
    TestHttpsServer server;
    QtHttpFetch fetch;
    CountingFetch counting;
    std::optional<std::chrono::seconds> timerInterval;
    std::function<void()> timerTick;
    bool timerAlive = false;
};

TEST_F(UpdateCheckerTest, ANewerVersionIsPublished) {
    checkOnce({"200 OK", kManifest});
    EXPECT_EQ(model.updateAvailable(), "9.9");
    EXPECT_EQ(model.updateURL(), "https://example.com/vantorel");
    EXPECT_EQ(counting.responses.back().status, 200);

    // The request asks for JSON and past every cache.
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string& request = server.requests().front();
    EXPECT_EQ(request.rfind("GET /version.json HTTP/1.1\r\n", 0), 0u) << request;
    // Header names in any case: Qt 6.8 sends them in lower case.
    std::string lowered = request;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_NE(lowered.find("\r\naccept: application/json\r\n"), std::string::npos) << request;
    EXPECT_NE(lowered.find("\r\ncache-control: no-cache\r\n"), std::string::npos) << request;
    EXPECT_EQ(counting.requests.back().timeout, std::chrono::seconds(15));
}

TEST_F(UpdateCheckerTest, EveryOtherAnswerChangesNothing) {
    model.setUpdateAvailable("5.0");
    model.setUpdateURL("https://example.com/five");
    const std::pair<std::string, std::string> answers[] = {
        {"304 Not Modified", ""},
        {"500 Internal Server Error", kManifest},
        {"201 Created", kManifest},
        {"200 OK", R"({"mac": {"version": "1.0", "url": "https://example.com/same"}})"},
        {"200 OK", R"({"mac": {"version": "0.9", "url": "https://example.com/older"}})"},
        {"200 OK", R"({"mac": {"version": "9.9"}})"},
        {"200 OK", R"({"mac": {"version": "9.9", "url": "http://example.com/plain"}})"},
        {"200 OK", R"({"mac": {"version": "v9.9", "url": "https://example.com/"}})"},
        {"200 OK", R"([])"},
        {"200 OK", R"({"mac": )"},
        {"200 OK", ""},
    };
    for (const auto& answer : answers) {
        checkOnce(answer);
        EXPECT_EQ(model.updateAvailable(), "5.0") << answer.first << " " << answer.second;
        EXPECT_EQ(model.updateURL(), "https://example.com/five") << answer.first << " " << answer.second;
    }
    EXPECT_EQ(counting.responses[0].status, 304);
    EXPECT_EQ(counting.responses[1].status, 500);
}

TEST_F(UpdateCheckerTest, StartsWithACheckThenOneADay) {
    server.respond({{"200 OK", kManifest}});
    auto checker = makeChecker();
    checker->start();
    EXPECT_EQ(counting.requests.size(), 1u);
    EXPECT_EQ(timerInterval, std::chrono::seconds(86400));
    EXPECT_TRUE(checker->hasTimer());
    ASSERT_TRUE(spinUntil([&] { return model.updateAvailable() == "9.9"; }));

    timerTick();
    EXPECT_EQ(counting.requests.size(), 2u);
    ASSERT_TRUE(spinUntil([&] { return counting.responses.size() == 2; }));

    checker->invalidate();
    EXPECT_FALSE(timerAlive);
    EXPECT_FALSE(checker->hasTimer());

    // The timer holds the checker weakly.
    checker.reset();
    timerTick();
    EXPECT_EQ(counting.requests.size(), 2u);
}

TEST_F(UpdateCheckerTest, AnAnswerForAGoneCheckerIsDropped) {
    server.respond({{"200 OK", kManifest}});
    auto checker = makeChecker();
    checker->check();
    checker.reset();
    ASSERT_TRUE(spinUntil([&] { return counting.responses.size() == 1; }));
    settle();
    EXPECT_EQ(counting.responses.front().status, 200);
    EXPECT_EQ(model.updateAvailable(), std::nullopt);
}

// The fetch itself: no trust without the test hook, and the time-out.
TEST_F(UpdateCheckerTest, FetchFailsQuietlyOnAnUntrustedCertificateAndOnTimeOut) {
    server.respond({{"200 OK", kManifest}});
    QtHttpFetch untrusting;
    std::optional<HttpResponse> answer;
    untrusting.get(
        HttpRequest{
            .url = server.url(), .timeout = std::chrono::seconds(5), .headers = {}, .ignoreCachedData = true},
        [&](HttpResponse response) { answer = std::move(response); });
    EXPECT_FALSE(answer) << "never inside get()";
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->status, std::nullopt);

    server.respond(std::nullopt);
    answer.reset();
    QElapsedTimer clock;
    clock.start();
    fetch.get(HttpRequest{.url = server.url(),
                          .timeout = std::chrono::milliseconds(300),
                          .headers = {},
                          .ignoreCachedData = true},
              [&](HttpResponse response) { answer = std::move(response); });
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->status, std::nullopt);
    EXPECT_LT(clock.elapsed(), 5000);
}

}  // namespace
}  // namespace vantorel

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Straight to 127.0.0.1, whatever proxy the environment names.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
