/*
 * Covers the start-up helpers in Startup.h: loading translations from the application folder,
 * reading a style sheet file, and the compiled-in image resources. The translator test first
 * removes the translations folder to check the fallback, then copies the built catalogue from
 * DALVENKO_BIN_DIR and looks for a translated button text. The style sheet tests read files
 * directly, then apply the default sheet to real widgets and check sizes and pixel colours. Each
 * resource entry is opened, checked for no compression, and decoded to confirm its size.
 */
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QResource>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include "Startup.h"

// Runs from a folder of its own (see CMakeLists.txt): translations are looked up next to the executable.
class StartupTest : public QObject
{
    Q_OBJECT
private slots:
    void translatorLoadsFromApplicationDir();
    void readStyleSheet_data();
    void readStyleSheet();
    void styleSheetAppliesToTheApplication();
    void bundleEntries_data();
    void bundleEntries();
};

// Copies only the plain files of one folder, not its subfolders. An empty source counts as
// failure, so a missing catalogue cannot pass unnoticed.
static bool CopyDir(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir src(from);
    const QStringList names = src.entryList(QDir::Files);
    if (names.isEmpty())
        return false;
    for (const QString &name : names) {
        // Removes an existing target first, because QFile::copy does not overwrite.
        QFile::remove(QDir(to).filePath(name));
        if (!QFile::copy(src.filePath(name), QDir(to).filePath(name)))
            return false;
    }
    return true;
}

void StartupTest::translatorLoadsFromApplicationDir()
{
    // The folder LoadTranslator reports as its lookup location.
    const QString dir = QDir(QCoreApplication::applicationDirPath()).filePath("translations");
    const QByteArray location = "translate location: \"" + dir.toUtf8() + "\"";
    // Also succeeds when the folder is already absent, so the first load always starts without a
    // catalogue.
    QVERIFY(QDir(dir).removeRecursively());

    // Without the files the interface keeps its source texts.
    QTest::ignoreMessage(QtDebugMsg, location.constData());
    // Each expected debug line must actually be emitted. If LoadTranslator stops logging it, the
    // test fails.
    QTest::ignoreMessage(QtDebugMsg, "load translate fail");
    LoadTranslator(qApp);
    // With no catalogue, Qt's own texts stay in their source language.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QString("OK"));

    // The build ships the catalogue with every file it names.
    QVERIFY(CopyDir(QDir(qEnvironmentVariable("DALVENKO_BIN_DIR")).filePath("translations"), dir));
    QTest::ignoreMessage(QtDebugMsg, location.constData());
    QTest::ignoreMessage(QtDebugMsg, "qtTranslator ok");
    // The second call loads the copied catalogue into the running application.
    LoadTranslator(qApp);
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok);
    // A standard OK button taking its Chinese text shows that Qt's own catalogue was loaded, not
    // only the application's.
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString::fromUtf8("确定"));
}

void StartupTest::readStyleSheet_data()
{
    QTest::addColumn<QByteArray>("content"); // written to a file; empty means no file
    QTest::addColumn<QString>("expected");

    QTest::newRow("whole text") << QByteArray("QListWidget { border: 0px; }\n") << "QListWidget { border: 0px; }\n";
    // The explicit length of 25 keeps the zero byte and the text after it in the file. Reading
    // stops at the zero.
    QTest::newRow("ends at the first zero byte") << QByteArray("QListWidget{}\0QTextEdit{}", 25) << "QListWidget{}";
    // An empty content writes no file, so this row reads a path that does not exist.
    QTest::newRow("missing") << QByteArray() << "";
}

void StartupTest::readStyleSheet()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("style.qss");
    // Only non-empty content creates the file. The "missing" row depends on this.
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QCOMPARE(ReadStyleSheet(path), expected);
}

void StartupTest::styleSheetAppliesToTheApplication()
{
    // DefaultStyleSheetPath gives a Latin-1 char string; the sheet must start with the scroll bar
    // rule.
    const QString sheet = ReadStyleSheet(QString::fromLatin1(DefaultStyleSheetPath()));
    QVERIFY(sheet.startsWith("QScrollBar:vertical"));
    qApp->setStyleSheet(sheet);

    QWidget window;
    window.resize(300, 200);
    auto *list = new QListWidget(&window);
    list->setGeometry(0, 0, 150, 100);
    for (int i = 0; i < 50; ++i)
        list->addItem(QString::number(i));
    auto *edit = new QTextEdit(&window);
    edit->setGeometry(160, 0, 120, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // 8 pixels wide, from the sheet's vertical scroll bar rule.
    QCOMPARE(list->verticalScrollBar()->sizeHint().width(), 8); // thin, arrow-less scroll bar
    QCOMPARE(list->frameWidth(), 0);

    // Pixel (0, 30) is on the left edge, halfway down the 60-pixel-high edit: a border pixel.
    const auto borderColour = [edit] { return edit->grab().toImage().pixelColor(0, 30); };
    QCOMPARE(borderColour(), QColor("#CCCCCC"));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());
    // Focus changes the border from #CCCCCC to #33ABEF. QTRY allows for the repaint after the
    // focus change.
    QTRY_COMPARE(borderColour(), QColor("#33ABEF"));

    // Clears the sheet so it does not affect later tests in this run.
    qApp->setStyleSheet(QString());
}

void StartupTest::bundleEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    // Paths in the compiled-in resource tree, under the ":/" prefix.
    const QString root = ":/Teacher/Resources/";
    QTest::newRow("login") << root + "login.png" << QSize(800, 600);
    QTest::newRow("cover") << root + "defaultcover.png" << QSize(200, 112);
    for (const char *name : {"list_class", "list_teacher", "list_time"})
        QTest::newRow(name) << root + "icons/" + name + ".png" << QSize(16, 16);
    QTest::newRow("up-triangle") << root + "icons/up-triangle.png" << QSize(10, 10);
    for (const char *name : {"time", "volume1", "volume", "microphone1", "microphone", "stu-mic-off", "stu-mic-on"})
        QTest::newRow(name) << root + "icons/" + name + ".png" << QSize(25, 25);
}

void StartupTest::bundleEntries()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    QResource resource(path);
    QVERIFY(resource.isValid());
    // Stored without compression.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    // Decoding checks that the entry is a readable image and not only present.
    const QImage image(path);
    QCOMPARE(image.size(), size);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
