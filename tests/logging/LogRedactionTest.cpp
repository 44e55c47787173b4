// Drives the paths most likely to leak a secret into the logs (token refresh, sign-in callbacks, requests that
// carry an Authorization header, the backend's sign-in) with every oxle category switched on, and checks that
// no recorded line holds a token, a key or a session.

#include "app/CallbackBrowserSignIn.h"
#include "app/InstanceService.h"
#include "core/Account.h"
#include "core/AuthService.h"
#include "core/Errors.h"
#include "core/SessionStore.h"
#include "core/Transport.h"
#include "support/CoroTest.h"
#include "support/MemoryKeychain.h"
#include "support/RecordingServer.h"

#ifdef OXLE_TEST_BACKEND
#include "AuthRoutes.h"
#include "Context.h"
#include "DbPool.h"
#include "Logging.h"
#include "backend-auth/BackendEnv.h"

#include <httplib.h>

#include <thread>
#endif

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace oxle;
using oxle::test::CannedResponse;
using oxle::test::RecordingServer;

namespace {

// Every message of every category, as "category: text"; the backend logs from its own threads.
QMutex recordedMutex;
QStringList recorded;

void recordMessage(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    const QMutexLocker lock(&recordedMutex);
    recorded << QString::fromLatin1(context.category ? context.category : "default") + QStringLiteral(": ") + message;
}

QStringList recordedLines()
{
    const QMutexLocker lock(&recordedMutex);
    return recorded;
}

const QString accessToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1LTEifQ.access-SECRET-1");
const QString refreshToken = QStringLiteral("refresh-SECRET-2");
const QString anonKey = QStringLiteral("anon-key-SECRET-3");

OxleSession session()
{
    return OxleSession{accessToken, refreshToken, 1, QStringLiteral("u-1"), {}};
}

// A callback as the browser hands it over: the session's tokens in the fragment.
QString callbackUrl()
{
    return QStringLiteral("oxle://auth-callback?code=%1#access_token=%2&refresh_token=%1&expires_at=4000000000&token_type=bearer")
        .arg(refreshToken, accessToken);
}

} // namespace

class LogRedactionTest;
using Scenario = void (LogRedactionTest::*)();

class LogRedactionTest : public QObject
{
    Q_OBJECT

private:
    QNetworkAccessManager m_network;
    std::unique_ptr<RecordingServer> m_server;
    QtMessageHandler m_previous = nullptr;
    QTemporaryDir m_shared;

    // A read that carries the key twice (header and query) and the bearer token.
    static QNetworkRequest itemsRequest(const Transport &transport)
    {
        return transport.makeRequest(transport.restUrl(QStringLiteral("items"), {{QStringLiteral("apikey"), anonKey}}),
                                     session());
    }

    BackendConfig config() const { return BackendConfig{m_server->baseUrl(), anonKey, 10'000}; }

    // Secrets a scenario used beyond the fixed ones (the backend issues its own tokens).
    QStringList m_issued;
    bool m_skipped = false;

    void refreshRefused()
    {
        // An auth service that echoes the presented token in its error text.
        m_server->setResponses({CannedResponse::json(
            400, QStringLiteral(R"({"error_code":"refresh_token_not_found","msg":"unknown token %1"})").arg(refreshToken).toUtf8())});
        AuthService auth(&m_network, config(), nullptr);
        QVERIFY_THROWS_EXCEPTION(AuthError, test::run(auth.refresh(session())));
    }

    void refreshCutShort()
    {
        const QByteArray answer =
            QStringLiteral(R"({"access_token":"%1","refresh_token":"%2"})").arg(accessToken, refreshToken).toUtf8();
        m_server->setResponses({CannedResponse::cutShort(200, answer, answer.size() + 100, CannedResponse::Cut::Reset)});
        AuthService auth(&m_network, config(), nullptr);
        QVERIFY_THROWS_EXCEPTION(NetworkError, test::run(auth.refresh(session())));
    }

    void requestRefused()
    {
        m_server->setResponses({CannedResponse::json(
            401, QStringLiteral(R"({"message":"JWT expired: Bearer %1"})").arg(accessToken).toUtf8())});
        Transport transport(&m_network, config());
        QVERIFY_THROWS_EXCEPTION(AuthError,
                                 test::run(transport.sendChecked("GET", itemsRequest(transport))));
    }

    void requestBrokenOff()
    {
        m_server->setResponses({CannedResponse::cutShort(200, "[{", 500, CannedResponse::Cut::Reset)});
        Transport transport(&m_network, config());
        QVERIFY_THROWS_EXCEPTION(NetworkError,
                                 test::run(transport.sendChecked("GET", itemsRequest(transport))));
    }

    void callbackWithoutSignIn()
    {
        test::MemoryKeychain keychain;
        SessionStore store(&keychain, m_shared.path());
        CallbackBrowserSignIn browser([](const QUrl &) { return true; }, {});
        AuthService auth(&m_network, config(), &browser);
        Account account(&store, &auth);
        InstanceService service(account, browser);
        const InstanceReply reply = test::run(service.handle({InstanceRequest::Kind::OpenUrl, callbackUrl()}, {}));
        QCOMPARE(reply.exitCode, 0);
    }

    void callbackCompletesSignIn()
    {
        test::MemoryKeychain keychain;
        SessionStore store(&keychain, m_shared.path());
        CallbackBrowserSignIn browser([](const QUrl &) { return true; }, {});
        AuthService auth(&m_network, config(), &browser);
        Account account(&store, &auth);
        InstanceService service(account, browser);
        // The callback arrives while the sign-in waits for it, as from a second `oxle oxle://…`.
        QObject::connect(&browser, &CallbackBrowserSignIn::waitingChanged, &service, [&service](bool waiting) {
            if (waiting)
                QTimer::singleShot(0, &service, [&service] { service.handle({InstanceRequest::Kind::OpenUrl, callbackUrl()}, {}); });
        });
        const InstanceReply reply =
            test::run(service.handle({InstanceRequest::Kind::SignIn, QStringLiteral("google")}, {}));
        QCOMPARE(reply.exitCode, 0);
        QVERIFY(account.isSignedIn());
    }

#ifdef OXLE_TEST_BACKEND
    // The backend's sign-in service in this process, on the running backend's database: its redirect carries
    // a fresh session, which is then refreshed once.
    void backendSignIn()
    {
        const BackendEnv env = BackendEnv::fromEnvironment();
        if (!env.complete()) {
            m_skipped = true;
            return;
        }
        backend::DbPool pool(env.db.toStdString(), 2);
        backend::Context ctx;
        ctx.pool = &pool;
        ctx.jwtSecret = env.jwtSecret();
        ctx.anonKey = env.anonKey;
        ctx.serviceKey = QStringLiteral("service-key-SECRET-4");
        ctx.publicUrl = QStringLiteral("http://127.0.0.1");
        httplib::Server server;
        backend::logRequests(server);
        backend::registerAuthRoutes(server, ctx);
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread listener([&server] { server.listen_after_bind(); });

        QStringList &issued = m_issued;
        issued << env.anonKey << QString::fromLatin1(ctx.jwtSecret);
        httplib::Client client("127.0.0.1", port);
        const auto signIn = client.Get("/auth/v1/authorize?provider=google&login_hint=log-redaction%40oxle.test"
                                       "&redirect_to=oxle%3A%2F%2Fauth-callback&apikey=" + env.anonKey.toStdString());
        std::optional<QString> failure;
        if (!signIn || signIn->status != 302) {
            failure = QStringLiteral("the sign-in did not redirect");
        } else {
            const QUrl location(QString::fromStdString(signIn->get_header_value("Location")));
            const auto params = AuthService::parseFragment(location.fragment(QUrl::FullyEncoded));
            issued << params.value(QStringLiteral("access_token")) << params.value(QStringLiteral("refresh_token"));
            const QByteArray body = Transport::serialize({{QStringLiteral("refresh_token"), issued.last()}});
            const httplib::Headers headers{{"apikey", env.anonKey.toStdString()}};
            const auto refreshed = client.Post("/auth/v1/token?grant_type=refresh_token", headers,
                                               body.toStdString(), "application/json");
            if (!refreshed || refreshed->status != 200) {
                failure = QStringLiteral("the refresh was refused");
            } else {
                const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(refreshed->body)).object();
                issued << answer.value(QStringLiteral("access_token")).toString()
                       << answer.value(QStringLiteral("refresh_token")).toString();
            }
        }
        // stop() does nothing before the accept loop runs.
        while (!server.is_running())
            std::this_thread::yield();
        server.stop();
        listener.join();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }
#endif

private Q_SLOTS:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("oxle.*=true"));
        m_previous = qInstallMessageHandler(recordMessage);
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(m_previous);
    }
    void init()
    {
        {
            const QMutexLocker lock(&recordedMutex);
            recorded.clear();
        }
        m_issued.clear();
        m_skipped = false;
        m_server = std::make_unique<RecordingServer>();
    }
    void cleanup() { m_server.reset(); }

    void noSecretInAnyLogLine_data()
    {
        QTest::addColumn<Scenario>("scenario");
        // A line the scenario must have logged: a path that logs nothing would pass for the wrong reason.
        QTest::addColumn<QString>("expectedLine");

        using S = Scenario;
        QTest::newRow("token refresh refused") << S(&LogRedactionTest::refreshRefused)
                                               << QStringLiteral("oxle.core.auth: token refresh refused with HTTP 400");
        QTest::newRow("token refresh broken off") << S(&LogRedactionTest::refreshCutShort)
                                                  << QStringLiteral("oxle.core.transport: POST");
        QTest::newRow("request refused with 401") << S(&LogRedactionTest::requestRefused)
                                                  << QStringLiteral("oxle.core.transport: GET");
        QTest::newRow("request broken off") << S(&LogRedactionTest::requestBrokenOff)
                                            << QStringLiteral("/rest/v1/items failed:");
        QTest::newRow("sign-in callback, none waiting")
            << S(&LogRedactionTest::callbackWithoutSignIn)
            << QStringLiteral("oxle.app: sign-in callback oxle://auth-callback ignored");
        QTest::newRow("sign-in callback completes a sign-in")
            << S(&LogRedactionTest::callbackCompletesSignIn) << QStringLiteral("oxle.core.session: signed in");
#ifdef OXLE_TEST_BACKEND
        QTest::newRow("backend sign-in and refresh") << S(&LogRedactionTest::backendSignIn)
                                                     << QStringLiteral("oxle.backend.auth: signed in");
#endif
    }

    void noSecretInAnyLogLine()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, expectedLine);

        (this->*scenario)();
        if (QTest::currentTestFailed())
            return;
        if (m_skipped)
            QSKIP("no local backend (eval \"$(scripts/backend env)\")");
        QStringList secrets = m_issued;
        secrets << accessToken << refreshToken << anonKey;
        // A token's distinctive part is enough to give it away.
        secrets << accessToken.section(QLatin1Char('.'), -1);

        const QStringList lines = recordedLines();
        const QString all = lines.join(QLatin1Char('\n'));
        for (const QString &secret : std::as_const(secrets)) {
            if (secret.isEmpty())
                continue;
            for (const QString &line : lines)
                QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("a secret reached the log: %1").arg(line)));
        }
        QVERIFY2(!all.contains(QStringLiteral("Bearer")), qPrintable(all));
        QVERIFY2(all.contains(expectedLine), qPrintable(QStringLiteral("no line \"%1\" among:\n%2").arg(expectedLine, all)));
    }
};

QTEST_GUILESS_MAIN(LogRedactionTest)
#include "LogRedactionTest.moc"
