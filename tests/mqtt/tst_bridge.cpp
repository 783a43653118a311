// The daemon's boards and ownership rules without a broker: a bridge on
// simulated boards, fed the messages a broker would pass on, publishing into
// a list.
#include "fixture.h"

#include "mqtt/mqtt_config.h"
#include "mqtt/relay_bridge.h"

#include <sys/stat.h>

using namespace fixture;

class BridgeTest : public QObject {
    Q_OBJECT
    std::unique_ptr<WorkDir> work_;

private slots:
    void init() { work_.reset(), work_ = std::make_unique<WorkDir>(); }  // the old one first: it returns to where it began

    // Each row is a script of what happens, one step a line:
    //   <  TOPIC PAYLOAD   a message as it is sent      <r TOPIC PAYLOAD   a retained one
    //   learned            the markers are known        scan               a look at the bus
    //   warn REGEX         the daemon logs a warning matching REGEX
    //   quiet              and no other warning from here on
    //   wait MS            the clock moves on     lost    the broker is gone
    //   none LINE          LINE was not said so far
    //   pull N / plug N    board N pulled out, plugged back in
    //   unopened N         board N is not held      opened N   board N is held
    // and what it publishes: these lines in this order (others may come
    // between), and never a line of `never`. The boards are KSIM0001 and,
    // in "clones", a second one with the same serial; node names are kt/S.
    void ownership_data()
    {
        // boardsConf: with a state file "N.state" when it says so; written: to board 0
        columns<QString, QString, QStringList, QStringList, Bytes>({"script", "boardsConf", "said", "never", "written"});
        const QString n = "kt/KSIM0001/";
        QTest::newRow("a free board is taken") << "learned" << "" << QStringList{n + "owner test", n + "availability online", n + "state 00000000", "kt/bridge/test/nodes [\"KSIM0001\"]"} << QStringList{} << Bytes{};
        QTest::newRow("owned by an online daemon") << "<r kt/bridge/test/nodes [\"KSIM0001\"]\n<r kt/bridge/aaa/availability online\n<r " + n + "owner aaa\nlearned" << ""
                                                   << QStringList{"kt/bridge/test/nodes []"} << QStringList{n + "owner test", n + "availability online", n + "availability offline"} << Bytes{};
        QTest::newRow("a stale marker is answered") << "<r " + n + "owner aaa\nlearned" << "" << QStringList{n + "owner test", n + "availability online"} << QStringList{} << Bytes{};
        QTest::newRow("a smaller id's claim wins") << "learned\n< kt/bridge/aaa/availability online\n< " + n + "owner aaa" << ""
                                                   << QStringList{n + "availability online", "kt/bridge/test/nodes []"} << QStringList{n + "availability offline"} << Bytes{};
        QTest::newRow("yielding keeps the board and its pulse") << "learned\n< " + n + "relay/1/set PULSE 60000\n< kt/bridge/aaa/availability online\n< " + n + "owner aaa"
                                                                   "\nopened 0" << ""
                                                     << QStringList{"kt/bridge/test/served/KSIM0001 online", n + "relay/1 ON", "kt/bridge/test/served/KSIM0001 offline"}
                                                     << QStringList{n + "availability offline"} << Bytes{0x01};
        QTest::newRow("another daemon's status is no command") << "learned\nquiet\n< " + n + "relay/1 ON\n<r " + n + "state 10000000\n<r " + n + "program {}\n<r " + n + "availability online" << ""
                                                               << QStringList{} << QStringList{} << Bytes{};
        QTest::newRow("a larger id's claim is answered") << "learned\n< kt/bridge/zzz/availability online\n< " + n + "owner zzz" << ""
                                                         << QStringList{n + "owner test", n + "owner test"} << QStringList{"kt/bridge/test/nodes []"} << Bytes{};
        // A node its daemon's last will freed: taken after 5 s connected; after a
        // reconnect, 45 s for the daemon that served it, unless it lets it go.
        const QString aaa = "<r kt/bridge/aaa/availability online\n<r " + n + "owner aaa\nlearned\n<r kt/bridge/aaa/availability offline\n";
        const QString back = aaa + "lost\n<r kt/bridge/aaa/availability offline\n<r " + n + "owner aaa\nlearned\nscan\n";
        QTest::newRow("a will frees a node after 5 s") << aaa + "scan\nwait 4900\nscan\nnone " + n + "owner test\nwait 200\nscan" << "" << QStringList{n + "owner test"} << QStringList{} << Bytes{};
        QTest::newRow("nothing served without the broker") << aaa + "lost\nwait 60000\nscan" << "" << QStringList{} << QStringList{n + "owner test"} << Bytes{};
        QTest::newRow("after a reconnect, 45 s for its daemon") << back + "wait 44900\nscan\nnone " + n + "owner test\nwait 200\nscan" << "" << QStringList{n + "owner test"} << QStringList{} << Bytes{};
        QTest::newRow("its daemon lets it go") << back + "< kt/bridge/aaa/availability online\n< " + n + "owner \nscan" << "" << QStringList{n + "owner test"} << QStringList{} << Bytes{};
        QTest::newRow("retained commands are ignored") << "learned\n<r " + n + "relay/1/set ON\n< " + n + "relay/2/set ON" << ""
                                                       << QStringList{n + "relay/2 ON"} << QStringList{n + "relay/1 ON"} << Bytes{0x02};
        QTest::newRow("gone and back") << "learned\npull 0\nscan\nplug 0\nscan" << ""
                                       << QStringList{n + "availability online", n + "availability offline", n + "owner ", "kt/bridge/test/nodes []", n + "availability online"} << QStringList{} << Bytes{};
        QTest::newRow("clones: one node") << "clones\nlearned" << "" << QStringList{"kt/bridge/test/nodes [\"KSIM0001\"]"} << QStringList{"kt/bridge/test/nodes [\"KSIM0001\",\"KSIM0001\"]"} << Bytes{};
        QTest::newRow("clones: the node stays with its board") << "clones\nlearned\nwarn left board KSIM0001 at port 1-2 alone: node kt/KSIM0001 is the board at port 1-1, and a board of the same serial number is not put in its place\npull 0\nscan\nunopened 1" << ""
                                                          << QStringList{n + "availability offline"} << QStringList{} << Bytes{};
        const QString ha = "homeassistant/switch/kestrune_test/";
        // A command that is not one: one warning, nothing written.
        const auto ignored = [&](const char* name, const QString& message) { QTest::newRow(name) << "learned\nwarn ^ignored\nquiet\n< " + n + message << "" << QStringList{} << QStringList{} << Bytes{}; };
        ignored("relay 0", "relay/0/set ON");
        ignored("relay 9", "relay/9/set ON");
        ignored("unknown word", "relay/1/set ONN");
        ignored("pulse of 0 ms", "relay/1/set PULSE 0");
        ignored("pulse of 2s", "relay/1/set PULSE 2s");
        ignored("cycle over 24 h", "relay/1/set CYCLE 86400001");
        ignored("bad pattern", "state/set 1111111");
        ignored("invalid JSON", R"(program/set {"program": "11111111-1")");
        ignored("extra level", "relay/1/set/x ON");
        ignored("not a row", R"(program/set {"program": "11111111-1\r\nOFFOFFOF-5"})");
        ignored("six relays", R"(program/set {"program": "\ufeff000000"})");
        ignored("unknown control", "program/control HALT");
        QTest::newRow("clones named by port stay apart") << "clones\nlearned" << "[board bench-a]\nport = 1-1\n[board bench-b]\nport = 1-2\n"
                                                         << QStringList{ha + "KSIM0001_1/config ", ha + "port-1-1_1/config *", ha + "port-1-2_1/config *"}
                                                         << QStringList{ha + "KSIM0001_1/config *"} << Bytes{};
        const QString available = R"({"payload_available":"online","payload_not_available":"offline","topic":)";
        QTest::newRow("discovery, the form of earlier versions gone") << "learned" << "" << QStringList{"homeassistant/switch/kestrune_KSIM0001_8/config ", ha +
            "KSIM0001_8/config {\"availability\":[" + available + R"("kt/bridge/test/availability"},)" + available + R"("kt/KSIM0001/availability"},)" + available +
            R"("kt/bridge/test/served/KSIM0001"}],"availability_mode":"all","command_topic":"kt/KSIM0001/relay/8/set","device":{"identifiers":["kestrune_test_KSIM0001"],)"
            R"("manufacturer":"Kestrune","model":"Simulated relay board","name":"Relay board KSIM0001","serial_number":"KSIM0001"},"name":"Relay 8","payload_off":"OFF",)"
            R"("payload_on":"ON","qos":1,"state_topic":"kt/KSIM0001/relay/8","unique_id":"kestrune_test_KSIM0001_8"})"} << QStringList{} << Bytes{};
        QTest::newRow("nodes an earlier run left") << "<r kt/bridge/test/nodes [\"old\"]\nlearned" << "" << QStringList{"kt/old/availability offline"} << QStringList{} << Bytes{};
        const QString board = "[board hoist]\nserial = KSIM0001\non_start = ";
        QTest::newRow("on_start keep") << "learned" << board + "keep\n" << QStringList{"kt/hoist/state 00000000"} << QStringList{} << Bytes{};
        QTest::newRow("on_start off") << "pins ff\nlearned" << board + "off\n" << QStringList{"kt/hoist/state 00000000"} << QStringList{} << Bytes{0x00};
        QTest::newRow("on_start restore") << "learned" << board + "restore\n#state 10100000" << QStringList{"kt/hoist/state 10100000"} << QStringList{} << Bytes{0x05};
        QTest::newRow("two sections, one device: not served") << "warn cannot take board KSIM0001 at port 1-1 now: b.conf: board KSIM0001 \\(port 1-1\\) is matched by "
                                                                  "\\[board a\\] \\(line 1\\) and \\[board b\\] \\(line 3\\); a device may match one section only\nlearned"
            << "[board a]\nserial = KSIM0001\n[board b]\nport = 1-1\ninterlock = 7 8\n" << QStringList{}
            << QStringList{n + "availability online", "kt/a/availability online", "kt/b/availability online"} << Bytes{};
        QTest::newRow("held for local use while another daemon serves it") << "pins ff\n<r kt/bridge/aaa/availability online\n<r kt/hoist/owner aaa\nlearned" << board + "off\n"
                                                                             << QStringList{} << QStringList{"kt/hoist/owner test", "kt/hoist/availability online"} << Bytes{0x00};
        QTest::newRow("on_start restore after a re-plug in a pulse") << "learned\n< kt/hoist/state/set 10100000\n< kt/hoist/relay/4/set PULSE 4000\npull 0\nscan\nplug 0\nscan"
                                                                  << board + "restore\n" << QStringList{} << QStringList{} << Bytes{0x05, 0x0d, 0x05};
        QTest::newRow("on_start restore, no state") << "learned" << board + "restore\n" << QStringList{"kt/hoist/state 00000000"} << QStringList{} << Bytes{};
    }
    void ownership()
    {
        const QString script = fetch<QString>("script"), boardsConf = fetch<QString>("boardsConf");
        const QStringList said = fetch<QStringList>("said"), never = fetch<QStringList>("never");
        SimulatedLibrary library;
        library.addBoard();
        QVERIFY(QDir().mkpath("state"));
        if (const qsizetype at = boardsConf.indexOf("#state "); at >= 0)
            writeFile("state/hoist.state", boardsConf.mid(at + 7).toLatin1() + '\n');
        BoardService service(library, {{"*"}, BoardsConf::parse("b.conf", boardsConf.toUtf8()), 2000, {}, "state", {}, "kt/"});
        QStringList published;
        RelayBridge bridge(service, {{"kt", "test", "homeassistant"}, true}, [&](const QByteArray& topic, const QByteArray& payload) { published << topic + ' ' + payload; });
        bool started = false;  // the service takes the boards at its first step after the bus is set up
        qint64 now = 0;
        bridge.setClock([&now] { return now; });
        for (const QString& step : script.split('\n')) {
            const QStringList words = step.split(' ');
            if (!started && words[0] != "pins" && words[0] != "warn" && step != "clones")
                service.start(), started = true;
            if (words[0] == "warn")
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(step.mid(5)));
            else if (step == "quiet")
                QTest::failOnWarning(QRegularExpression("."));
            else if (words[0] == "wait")
                now += words[1].toInt();
            else if (step == "lost")
                bridge.brokerLost();
            else if (words[0] == "none")
                QVERIFY2(!published.contains(step.mid(5)), qPrintable(step));
            else if (step == "learned")
                bridge.markersLearned();
            else if (step == "scan")
                service.scan();
            else if (step == "clones")
                library.setSerial(library.addBoard(), library.serial(0));
            else if (words[0] == "pins")
                library.setPins(0, std::uint8_t(words[1].toInt(nullptr, 16)));
            else if (words[0] == "unopened" || words[0] == "opened")
                QCOMPARE(library.isOpen(words[1].toInt()), words[0] == "opened");
            else if (words[0] == "pull" || words[0] == "plug")
                library.setAttached(words[1].toInt(), words[0] == "plug");
            else
                bridge.handleMessage(words[1].toUtf8(), words.mid(2).join(' ').toUtf8(), words[0] == "<r");
        }
        // "TOPIC *": any payload but an empty one.
        const auto find = [&](const QString& line, qsizetype from) {
            const QString any = line.endsWith(" *") ? line.chopped(1) : QString();
            for (qsizetype i = from; i < published.size(); ++i)
                if (any.isEmpty() ? published[i] == line : published[i].startsWith(any) && published[i].size() > any.size())
                    return i;
            return qsizetype(-1);
        };
        qsizetype from = 0;
        for (const QString& line : said) {
            from = find(line, from) + 1;
            QVERIFY2(from > 0, qPrintable("not said in order: " + line + "\nsaid:\n" + published.join('\n')));
        }
        for (const QString& line : never)
            QVERIFY2(find(line, 0) < 0, qPrintable("said: " + line));
        QCOMPARE(library.writes(0), fetch<Bytes>("written"));
    }

    // Which boards the service takes, and whether it has an MQTT side: a
    // broker named in the file or by --host; and the settings it refuses.
    void settings_data()
    {
        columns<QByteArray, QStringList, QString>({"conf", "arguments", "outcome"});
        QTest::newRow("every board, no broker") << QByteArray("[boards]\nserials = *\n") << QStringList{} << "off * | [boards] serials = *: taking every FTDI board attached";
        QTest::newRow("a list, a broker") << QByteArray("[broker]\nhost = mq\n[boards]\nserials = A1, port:1-2\n") << QStringList{} << "on A1 port:1-2 | ";
        QTest::newRow("no list: no board") << QByteArray("[broker]\n") << QStringList{} << "on  | no [boards] serials set: taking no board; name the boards there, or write serials = * for every FTDI board attached";
        QTest::newRow("an empty list as before") << QByteArray("[boards]\nserials =\n") << QStringList{} << "off * | [boards] serials is empty: taking every FTDI board attached, as before; write serials = * to say so";
        QTest::newRow("--host") << QByteArray("[boards]\nserials = A1\n") << QStringList{"--host", "mq"} << "on A1 | ";
        QTest::newRow("--port alone") << QByteArray("[boards]\nserials = A1\n") << QStringList{"--port", "1884"} << "--port needs a broker: give --host too, or a [broker] section in the settings";
        QTest::newRow("a password others may read") << QByteArray("[broker]\npassword = s3cret\n") << QStringList{} << "k.conf holds a password and others may read it; make it readable by its owner only (chmod 600 k.conf)";
        QTest::newRow("a device") << QByteArray() << QStringList{"--config", "/dev/zero"} << "/dev/zero is not a regular file of at most 64 KiB";
        QTest::newRow("a fifo") << QByteArray() << QStringList{"--config", "fifo"} << "fifo is not a regular file of at most 64 KiB";
        QTest::newRow("a key for a CA") << QByteArray("[broker]\ncafile = key.pem\n") << QStringList{} << "the cafile key.pem holds no PEM certificate";
        QTest::newRow("no CA file") << QByteArray("[broker]\ncafile = none.pem\n") << QStringList{} << "the cafile none.pem does not exist";
    }
    void settings()
    {
        writeFile("k.conf", fetch<QByteArray>("conf"));
        writeFile("b.conf", {});
        writeFile("key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");  // no certificate in it
        QVERIFY(QFile::setPermissions("k.conf", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));  // refused only where it holds a password
        QVERIFY(mkfifo("fifo", 0600) == 0);
        const auto loaded = loadDaemonConfig(QStringList{"kestruned", "--config", "k.conf", "--boards", "b.conf"} + fetch<QStringList>("arguments"));
        const auto* config = std::get_if<DaemonConfig>(&loaded);
        QCOMPARE(config ? (config->mqtt ? "on " : "off ") + config->serials.join(' ') + " | " + config->serialsWarning
                        : std::get<ConfigExit>(loaded).text,
                 fetch<QString>("outcome"));
    }

    // kestruned starts on no /etc/kestrune/boards.conf it cannot read or
    // that has a mistake (how: see withEtcBoardsConf), naming the path and why.
    void refusedBoardsConf_data()
    {
        columns<QByteArray, QString, QString>({"conf", "how", "said"});
        const QByteArray low = "[board low]\nserial = KSIM0001\ninvert = yes\n";
        QTest::newRow("in a folder that cannot be searched") << low << "shut" << "cannot read /etc/kestrune/boards.conf: Permission denied";
        QTest::newRow("kestruned.conf in a folder that cannot be searched") << low << "shut" << "cannot read /etc/kestrune/kestruned.conf: Permission denied";
        QTest::newRow("a link to nothing") << low << "link" << "cannot read /etc/kestrune/boards.conf: /etc/kestrune/boards.conf is a symbolic link to nothing (No such file or directory)";
        QTest::newRow("a relay written 01") << low + "relay.1 = a\nrelay.01 = b\n" << "" << "/etc/kestrune/boards.conf:5: relay.01: a relay is written as one digit, relay.1 to relay.8";
        QTest::newRow("a relay twice in a group") << low + "interlock = 1 1\n" << "" << "/etc/kestrune/boards.conf:4: the interlock group \"1 1\" names relay 1 twice";
    }
    void refusedBoardsConf()
    {
        QProcess daemon;
        if (!withEtcBoardsConf(daemon, work_->dir.path(), fetch<QByteArray>("conf"), fetch<QString>("how")))
            QSKIP("no /etc of its own can be given to the daemon here (it needs root)");
        writeFile("etc/kestruned.conf", "[boards]\nserials = KT-NONE\n");  // were it to start, it takes no board and reaches no broker
        const QStringList config = fetch<QString>("said").contains("kestruned.conf") ? QStringList() : QStringList{"--config", "/etc/kestruned.conf"};
        daemon.start(KESTRUNED, config + QStringList{"--host", "127.0.0.1", "--port", "1", "--id", "test"});
        const bool ended = daemon.waitForFinished(10000);
        daemon.kill(), daemon.waitForFinished();
        QCOMPARE(std::tuple(ended, daemon.exitCode(), daemon.readAllStandardError()), std::tuple(true, 1, "kestruned: " + fetch<QString>("said").toUtf8() + '\n'));
    }
};

QTEST_GUILESS_MAIN(BridgeTest)
#include "tst_bridge.moc"
