#include "BackendEnv.h"
#include "LoopbackSite.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

// `oxle-backend --enrichment-only` against a database that holds only what a hosted project has: the auth.uid()
// function and the migrations, none of the local server's own tables. The database and the login roles are
// created in the local backend's cluster for this run and dropped afterwards; the running server never looks
// at that database, so every row written back was written by the process under test.
class BackendEnrichmentOnlyTest : public QObject
{
    Q_OBJECT

    BackendEnv m_env = BackendEnv::fromEnvironment();
    QString m_binary;
    QString m_suffix = QString::number(QCoreApplication::applicationPid());
    QString m_database = QStringLiteral("oxle_enrich_only_") + m_suffix;
    bool m_created = false;

    QString role(const char *kind) const { return QStringLiteral("oxle_enrich_%1_%2").arg(QLatin1String(kind), m_suffix); }
    // The test database, logged in as `user` (the backend's privileged role when empty).
    QString conninfo(const QString &user = {}) const
    {
        QString c = m_env.db + QStringLiteral(" dbname=") + m_database;
        if (!user.isEmpty())
            c += QStringLiteral(" user=") + user;
        return c;
    }
    PgConnPtr connect(const QString &info) const { return PgConnPtr(PQconnectdb(info.toUtf8().constData()), &PQfinish); }

    // Runs several statements at once (execSql takes one); answers the error, empty on success.
    static QString execScript(PGconn *conn, const QByteArray &sql)
    {
        const PgResultPtr res(PQexec(conn, sql.constData()), &PQclear);
        const auto status = PQresultStatus(res.get());
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK ? QString()
                                                                       : QString::fromUtf8(PQerrorMessage(conn));
    }

    struct Run {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // Runs the binary to its end (it never gets far enough to wait for a signal).
    Run runToEnd(const QStringList &args) const
    {
        QProcess p;
        p.start(m_binary, args);
        Run r;
        if (!p.waitForFinished(15000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    // Starts the worker and waits for its line saying it runs.
    static bool startWorker(QProcess &p, const QString &binary, const QStringList &args, QByteArray *out)
    {
        p.start(binary, args);
        if (!p.waitForStarted())
            return false;
        while (!out->contains("enrichment only") && p.waitForReadyRead(10000))
            *out += p.readAllStandardOutput();
        return out->contains("enrichment only");
    }

private slots:
    void initTestCase()
    {
        m_binary = qEnvironmentVariable("OXLE_BINARY_DIR", QDir::currentPath()) + QStringLiteral("/backend/oxle-backend");
        if (!QFile::exists(m_binary))
            QSKIP("no backend/oxle-backend under OXLE_BINARY_DIR");
        if (!m_env.complete())
            return; // the tests that need a database skip one by one
        const PgConnPtr admin = m_env.connect();
        QCOMPARE(PQstatus(admin.get()), CONNECTION_OK);
        SqlOutcome o = execSql(admin.get(), qPrintable(QStringLiteral("create database ") + m_database));
        QVERIFY2(o.ok, qPrintable(o.message));
        m_created = true;
        const QStringList roles = {
            // may switch to service_role, as a hosted project's owner role may
            QStringLiteral("create role %1 login; grant service_role to %1").arg(role("member")),
            // no privileges at all
            QStringLiteral("create role %1 login").arg(role("bare")),
            // every privilege the worker needs, but row security applies to it
            QStringLiteral("create role %1 login").arg(role("rls")),
        };
        for (const QString &sql : roles) {
            const QString error = execScript(admin.get(), sql.toUtf8());
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }

        const PgConnPtr db = connect(conninfo());
        QCOMPARE(PQstatus(db.get()), CONNECTION_OK);
        o = execSql(db.get(), "create schema auth");
        QVERIFY2(o.ok, qPrintable(o.message));
        o = execSql(db.get(), "create function auth.uid() returns uuid language sql stable as "
                              "$$ select nullif(nullif(current_setting('request.jwt.claims', true), '')::jsonb "
                              "->> 'sub', '')::uuid $$");
        QVERIFY2(o.ok, qPrintable(o.message));
        const QDir migrations(qEnvironmentVariable("OXLE_SOURCE_DIR") + QStringLiteral("/backend/migrations"));
        const QStringList files = migrations.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
        QVERIFY(!files.isEmpty());
        for (const QString &name : files) {
            QFile file(migrations.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString error = execScript(db.get(), "set client_min_messages = warning;" + file.readAll());
            QVERIFY2(error.isEmpty(), qPrintable(name + QStringLiteral(": ") + error));
        }
        o = execSql(db.get(), qPrintable(QStringLiteral("grant select, update on public.items to %1")
                                             .arg(role("rls"))));
        QVERIFY2(o.ok, qPrintable(o.message));
        // Only the schema: none of the local server's sign-in tables.
        QCOMPARE(execSql(db.get(), "select to_regclass('auth.users') is null").value(), QStringLiteral("t"));
    }

    void cleanupTestCase()
    {
        if (!m_created)
            return;
        const PgConnPtr admin = m_env.connect();
        execSql(admin.get(), "set client_min_messages = warning");
        execSql(admin.get(), qPrintable(QStringLiteral("drop database if exists %1 with (force)").arg(m_database)));
        for (const char *kind : {"member", "bare", "rls"})
            execSql(admin.get(), qPrintable(QStringLiteral("drop role if exists %1").arg(role(kind))));
    }

    // Pending items of two users get their titles and pictures; a page that is not there fails; a title the
    // user gave is kept.
    void enrichesItemsAndStopsOnSigterm()
    {
        OXLE_REQUIRE_BACKEND_ENV(m_env);
        LoopbackSite site;
        const PgConnPtr db = connect(conninfo());
        QCOMPARE(PQstatus(db.get()), CONNECTION_OK);
        // id, user, url, title before; then status, title and thumbnail after.
        const QList<QStringList> rows = {
            {"og", "a", site.url("/og"), "", "enriched", "OG \"Title\"", "https://cdn.example/x.jpg"},
            {"kept", "b", site.url("/titled"), "Mine", "enriched", "Mine", site.url("/img/cover.png?s=1&t=2")},
            {"gone", "a", site.url("/missing"), "", "failed", "", ""},
        };
        for (const QStringList &r : rows) {
            const SqlOutcome o = execSql(db.get(), "insert into items (id, user_id, url, title) values ($1, $2, $3, $4)",
                                         {r[0], r[1], r[2], r[3]});
            QVERIFY2(o.ok, qPrintable(o.message));
        }

        QProcess worker;
        QByteArray out;
        QVERIFY2(startWorker(worker, m_binary,
                             {"--enrichment-only", "--db", conninfo(role("member")), "--enrichment-allow-loopback",
                              "--enrichment-interval-ms", "100"},
                             &out),
                 out.constData());
        QVERIFY2(out.contains("as role service_role"), out.constData());

        QElapsedTimer timer;
        timer.start();
        while (execSql(db.get(), "select count(*) from items where enrichment_status = 'pending'").value() != u"0") {
            QVERIFY2(timer.elapsed() < 5000, worker.readAllStandardError().constData());
            QThread::msleep(50);
        }
        for (const QStringList &r : rows) {
            const SqlOutcome o = execSql(db.get(),
                                         "select enrichment_status, coalesce(title, ''), coalesce(thumbnail_url, '') "
                                         "from items where id = $1",
                                         {r[0]});
            QCOMPARE(o.rows.value(0), (QStringList{r[4], r[5], r[6]}));
        }

        worker.terminate(); // SIGTERM
        QVERIFY(worker.waitForFinished(5000));
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 0);
        QVERIFY(worker.readAllStandardOutput().contains("stopped"));
    }

    void stopsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM, right after the start") << int(SIGTERM);
    }

    void stopsOnSignal()
    {
        OXLE_REQUIRE_BACKEND_ENV(m_env);
        QFETCH(int, signal);
        QProcess worker;
        QByteArray out;
        QVERIFY2(startWorker(worker, m_binary, {"--enrichment-only", "--db", conninfo()}, &out), out.constData());
        ::kill(pid_t(worker.processId()), signal);
        QVERIFY(worker.waitForFinished(5000));
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 0);
    }

    // A login that could not see or write every user's items is refused at the start instead of finding
    // nothing to do forever.
    void refusesUnsuitableDatabases_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("message");

        QTest::newRow("no privileges") << role("bare") << QString() << "may not read and update public.items";
        QTest::newRow("row security applies") << role("rls") << QString() << "row security hides other users' items";
        QTest::newRow("no schema") << QString() << "postgres" << "no table public.items";
    }

    void refusesUnsuitableDatabases()
    {
        OXLE_REQUIRE_BACKEND_ENV(m_env);
        QFETCH(QString, user);
        QFETCH(QString, database);
        QFETCH(QString, message);
        QString db = conninfo(user);
        if (!database.isEmpty())
            db += QStringLiteral(" dbname=") + database;
        const Run r = runToEnd({"--enrichment-only", "--db", db});
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        if (!user.isEmpty())
            QVERIFY2(r.err.contains(("grant service_role to \"" + user + '"').toUtf8()), r.err.constData());
        QVERIFY(!r.out.contains("enrichment only"));
    }

    // Bad input ends at once with a clear message, never showing the password.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const QString only = QStringLiteral("--enrichment-only");
        QTest::newRow("no --db") << QStringList{only} << 1 << "--db is required";
        QTest::newRow("server option") << QStringList{only, "--db", "dbname=x", "--listen", "127.0.0.1:1"} << 1
                                       << "--listen is not used with --enrichment-only";
        QTest::newRow("bad interval") << QStringList{only, "--db", "dbname=x", "--enrichment-interval-ms", "5"} << 1
                                      << "--enrichment-interval-ms";
        QTest::newRow("URI that libpq quotes whole")
            << QStringList{only, "--db", "postgresql://u:s3cretpw@[::1/db"} << 1 << "not a connection string";
        QTest::newRow("bad escape in the password")
            << QStringList{only, "--db", "postgresql://u:s3cretpw%zz@localhost/db"} << 1 << "not a connection string";
        QTest::newRow("no such socket, password in the path")
            << QStringList{only, "--db", "host=/nonexistent/s3cretpw dbname=x user=u password=s3cretpw"} << 2
            << "cannot connect to the database";
        QTest::newRow("port refused")
            << QStringList{only, "--db", "postgresql://u:s3cretpw@127.0.0.1:1/db"} << 2
            << "cannot connect to the database";
    }

    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run r = runToEnd(args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
        QVERIFY2(!(r.out + r.err).contains("s3cretpw"), r.err.constData());
    }

    void helpListsTheMode()
    {
        const Run r = runToEnd({"--help"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.contains("--enrichment-only"));
    }
};

QTEST_GUILESS_MAIN(BackendEnrichmentOnlyTest)
#include "BackendEnrichmentOnlyTest.moc"
