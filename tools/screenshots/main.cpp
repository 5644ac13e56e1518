// mailstow-screenshots [FOLDER]: walks the wizard, offscreen, through a backup of the
// demo user as a user would, and writes a picture of each page, of the about box, of
// the auto-backup settings and of the messages that matter into FOLDER (by default
// docs/screenshots of the source tree), for the user guide and the README.

#include "Camera.h"
#include "ShotPrompter.h"

#include "app/gui/frmAbout.h"
#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "autobackup/gui/frmConfig.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack2.h"
#include "backup/gui/ucBack4.h"
#include "environment/DemoProfile.h"
#include "environment/gui/ucBack3.h"
#include "mailstore/gui/ucExport.h"
#include "registry/RegistryRoutines.h"
#include "registry/store/RegistryStore.h"
#include "restore/gui/frmPassword.h"
#include "restore/gui/ucRestor1.h"
#include "restore/gui/ucRestor3.h"
#include "ui/qt_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace mailstow::screenshots {

namespace {

// The home the pictures show, whatever scratch folder the tour runs in.
const char* const kShownHome = "/home/user";
const char* const kArchive = "/Documents/Outlook Express backup.msw";
const char* const kPassword = "mail2004";
const char* const kComment = "Weekly backup of the family's mail.\r\n"
                             "Made with Mailstow before moving to the new computer.\r\n";
// Debian's fonts-dejavu-core: the same letters on every machine that draws the pictures.
const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu/";
const char* const kFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"};
// Seconds at most on a slow machine; a box left waiting would hold the tour for ever.
constexpr int kPatienceMs = 300'000;

// A step of the tour that did not go as it goes for a user.
struct TourFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Require(bool ok, const std::string& what) {
    if (!ok)
        throw TourFailed(what);
}

// A fontconfig setup that knows only DejaVu Sans and hands it out for every family
// the pages ask for ("Arial", "MS Sans Serif", the default), whatever fonts the
// machine has besides.
QByteArray FontConfig(const QString& cache) {
    QByteArray accept;
    for (const char* file : kFontFiles)
        accept += QByteArray("      <glob>") + kFontFolder + file + "</glob>\n";
    return QByteArray("<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                      "<fontconfig>\n"
                      "  <dir>") +
           kFontFolder +
           "</dir>\n"
           "  <cachedir>" +
           cache.toHtmlEscaped().toUtf8() +
           "</cachedir>\n"
           "  <selectfont>\n"
           "    <acceptfont>\n" +
           accept +
           "    </acceptfont>\n"
           "    <rejectfont><glob>*</glob></rejectfont>\n"
           "  </selectfont>\n"
           "  <match target=\"pattern\">\n"
           "    <edit name=\"family\" mode=\"assign\" binding=\"strong\">"
           "<string>DejaVu Sans</string></edit>\n"
           "  </match>\n"
           "  <match target=\"font\">\n"
           "    <edit name=\"antialias\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"hinting\" mode=\"assign\"><bool>true</bool></edit>\n"
           "    <edit name=\"hintstyle\" mode=\"assign\"><const>hintslight</const></edit>\n"
           "    <edit name=\"rgba\" mode=\"assign\"><const>none</const></edit>\n"
           "  </match>\n"
           "</fontconfig>\n";
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    Require(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(),
            "cannot write " + path.toStdString());
}

// Everything the program finds through its environment points into the scratch
// folder, so the tour reads and writes nothing of the user's; and what would change
// the pictures from one machine to the next is pinned: platform, scaling, style,
// locale and fonts.
void PrepareEnvironment(const QString& scratch, const QString& home) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char* name :
         {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI",
          "QT_USE_PHYSICAL_DPI", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_STYLE_OVERRIDE",
          "QT_QPA_PLATFORMTHEME", "XDG_DOCUMENTS_DIR", "LANGUAGE"})
        qunsetenv(name);
    qputenv("LC_ALL", "C.UTF-8");
    for (const char* folder : {"/Documents", "/.config", "/.local/share", "/.cache"})
        Require(QDir().mkpath(home + folder), "cannot make the scratch home");
    Require(QDir().mkpath(scratch + "/tmp"), "cannot make the scratch temporary folder");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
    qputenv("MAILSTOW_REGISTRY", (scratch + "/registry.db").toUtf8());
    qputenv("TMPDIR", (scratch + "/tmp").toUtf8());
    const QString runtime = scratch + "/runtime";
    Require(
        QDir().mkpath(runtime) &&
            QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
        "cannot make the scratch runtime folder");
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

    bool fonts = true;
    for (const char* file : kFontFiles)
        fonts = fonts && QFile::exists(QString(kFontFolder) + file);
    if (!fonts) {
        std::fputs("mailstow-screenshots: fonts-dejavu-core is not installed; the pictures use "
                   "this machine's fonts\n",
                   stderr);
        return;
    }
    const QString config = scratch + "/fonts.conf";
    WriteFile(config, FontConfig(scratch + "/fontconfig"));
    qputenv("FONTCONFIG_FILE", config.toUtf8());
}

QtMessageHandler qtMessages = nullptr;

// The offscreen platform's notes on what it cannot do for a window say nothing about
// the pictures.
void Messages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("does not support propagateSizeHints"))
        return;
    qtMessages(type, context, message);
}

// Runs act on the top-level widget of type T once a modal loop has shown it.
template <class T> void WhenShown(std::function<void(T*)> act, int triesLeft = 50) {
    QTimer::singleShot(0, [act, triesLeft] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) {
                act(t);
                return;
            }
        if (triesLeft > 0)
            WhenShown<T>(act, triesLeft - 1);
    });
}

// Deletes a key with everything below it.
void DeleteKeyTree(reg::RegistryRoutines& registry, const std::string& path) {
    for (const std::string& sub : registry.EnumRegistryKeys(reg::kHkeyCurrentUser, path))
        DeleteKeyTree(registry, path + "\\" + sub);
    registry.hKey = reg::kHkeyCurrentUser;
    registry.KeyRoot.clear();
    Require(registry.DeleteKey(path) == reg::kErrorSuccess, "cannot delete the key " + path);
}

// A widget of a page, found by its object name; the tour stops when it is gone.
template <class T> T* Child(QWidget* page, const char* name) {
    T* child = page->findChild<T*>(name);
    Require(child != nullptr, std::string("the page has no ") + name);
    return child;
}

// Inside a modal loop or an engine that yields nothing may be thrown: a picture that
// fails there is noted, and the tour fails at its end.
void TakeQuietly(ShotPrompter& prompter, Camera& camera, QWidget* widget, const char* file) {
    try {
        camera.Take(widget, file);
    } catch (const std::exception& e) {
        prompter.NoteProblem(e.what());
    }
}

// The wizard window a tour drives, and the moves every tour makes with it.
struct WizardTour {
    WizardTour(reg::RegistryPrimitives& store, Camera& camera)
        : camera(camera), prompter(camera), w(prompter, store) {
        prompter.SetParent(&w);
        w.show();
    }
    // After a click on Next the focus is on Next, wherever it was before.
    void Picture(const char* file) {
        w.cmdNext()->setFocus();
        camera.Take(&w, file);
    }
    void Next() { w.cmdNext()->click(); }
    void On(int page) {
        Require(w.PageNumber() == page, "the wizard is on page " + std::to_string(w.PageNumber()) +
                                            ", not on page " + std::to_string(page));
    }
    // Finish closes the window, and nothing went wrong on the way.
    void Finish() {
        Next();
        Require(!w.isVisible(), "Finish did not close the window");
        for (const std::string& problem : prompter.Problems())
            Require(false, problem);
    }

    Camera& camera;
    ShotPrompter prompter;
    frmMain w;
};

// The running page of a backup or restore (page), pictured once while the engine
// yields half-way through its second stage. The arrows move on a timer: held still
// for as long as this lives, the picture is the same at every run.
class HalfWayShot {
  public:
    HalfWayShot(WizardTour& tour, QWidget* page, const char* file)
        : still_(Child<QTimer>(page, "tmrAnimation")) {
        auto* arrowStep = Child<QLabel>(page, "imgStep1");
        auto* bar = Child<QProgressBar>(page, "pbProgress");
        tour.prompter.SetYieldHook([this, &tour, arrowStep, bar, file] {
            if (taken_ || arrowStep->property("picture").toString() != "arrow" ||
                bar->value() * 2 < bar->maximum())
                return;
            taken_ = true;
            tour.w.cmdNext()->setFocus();
            TakeQuietly(tour.prompter, tour.camera, &tour.w, file);
        });
    }
    bool Taken() const { return taken_; }

  private:
    QSignalBlocker still_;
    bool taken_ = false;
};

// The restore path, from the task choice to Finish, with the backup the first tour made.
void RestoreTour(reg::RegistryPrimitives& store, const std::string& archive, Camera& camera) {
    WizardTour t(store, camera);
    frmMain& w = t.w;

    t.Next();
    w.Step1()->SetMethod(ucStep1::kRestore);
    t.Next();
    t.On(8);
    // The backup is protected: opening it asks for its password first.
    bool asked = false;
    WhenShown<restore::frmPassword>([&](restore::frmPassword* box) {
        asked = true;
        box->txtPassword()->setText(kPassword);
        TakeQuietly(t.prompter, camera, box, "15-password.png");
        box->cmdOK()->click();
    });
    w.Restor1()->SetRestoreFile(archive);
    w.Restor1()->Loadbackupfile();
    Require(asked, "opening the backup did not ask for its password");
    Require(w.Restor1()->RestoreFile() == archive, "the backup did not open");
    t.Picture("14-restore-file.png");

    t.Next();
    t.On(9);
    t.Picture("16-restore-identities.png");

    t.Next();
    t.On(10);
    w.Back3()->SetOEvalue(true);
    w.Back3()->SetMessengerValue(true);
    t.Next();
    t.On(11);
    t.Picture("17-restore-ready.png");

    // Half-way through the first identity's files.
    HalfWayShot running(t, w.Restor3(), "19-restore-running.png");
    t.prompter.Expect("18-message-restore-confirm.png", Answer::OK);
    // The demo's signature files lie outside the scratch home: the restore puts
    // them in the documents folder and says so, at the end of each of the two rows.
    t.prompter.Expect(QString(), Answer::OK);
    t.prompter.Expect(QString(), Answer::OK);
    t.Next();
    t.prompter.SetYieldHook({});
    Require(t.prompter.Pending() == 0, "the restore was not confirmed by a message");
    t.On(12);
    Require(running.Taken(), "the restore ended before it was half-way through the files");
    Require(w.cmdNext()->text() == "Finish", "Next does not read Finish after the restore");
    w.Restor3()->chkShell()->setChecked(false);
    t.Picture("20-restore-finished.png");
    t.Finish();
}

// The export path from the backup the first tour made: its source, its folders, the
// target and the counts at the end.
void ExportTour(reg::RegistryPrimitives& store, const std::string& archive, const QString& home,
                Camera& camera) {
    WizardTour t(store, camera);
    frmMain& w = t.w;
    t.Next();
    w.Step1()->SetMethod(ucStep1::kExport);
    t.Next();
    t.On(14);
    w.Export1()->optBackup()->setChecked(true);
    w.Export1()->txtFileName()->setText(QString::fromStdString(archive));
    w.Export1()->txtPassword()->setText(kPassword);
    t.Picture("22-export-source.png");
    t.Next();
    t.On(15);
    t.Picture("23-export-folders.png");
    t.Next();
    t.On(16);
    const QString target = home + "/Mail from the backup";
    QDir().mkpath(target);
    w.Export3()->txtFolder()->setText(target);
    w.Export3()->cboFormat()->setCurrentIndex(1);
    t.Picture("24-export-target.png");
    t.Next();
    t.On(17);
    Require(w.cmdNext()->text() == "Finish", "Next does not read Finish after the export");
    t.Picture("25-export-finished.png");
    t.Finish();
}

// The auto-backup settings as a user leaves them before pressing OK: enabled, a weekly
// script, a new file each time.
void ConfigTour(reg::RegistryPrimitives& store, const QString& home, Camera& camera) {
    ShotPrompter prompter(camera);
    frmConfig box(prompter, store);
    box.show();
    {
        // Ticked by hand, the box asks for the script first: shown as chosen.
        QSignalBlocker quiet(box.chkEnable());
        box.chkEnable()->setChecked(true);
    }
    box.txtScript()->setText(home + "/Documents/weekly.oes");
    box.EnableSettings(true);
    box.txtInterval()->setText("7");
    box.optOverwrite(1)->setChecked(true);
    box.cmdSave()->setFocus();
    camera.Take(&box, "21-autobackup-settings.png");
    box.cmdCancel()->click();
    for (const std::string& problem : prompter.Problems())
        Require(false, problem);
}

void Tour(const QString& scratch, const QString& home, Camera& camera) {
    auto store = reg::OpenRegistryStore((scratch + "/registry.db").toStdString());
    const DemoProfile profile = BuildDemoProfile((scratch + "/profile").toStdString(), *store);
    // The selection page stops at an identity that was never opened in Outlook
    // Express, as it would stop the user: the tour's user has none.
    reg::RegistryRoutines registry(*store);
    for (const DemoIdentity& id : profile.identities)
        if (!id.hasMail)
            DeleteKeyTree(registry, "Identities\\" + id.keyName);

    WizardTour t(*store, camera);
    frmMain& w = t.w;
    auto answered = [&](const char* file, Answer answer, const std::function<void()>& act) {
        t.prompter.Expect(file, answer);
        act();
        Require(t.prompter.Pending() == 0, std::string("no message came for ") + file);
    };
    auto next = [&] { t.Next(); };

    t.On(0);
    t.Picture("01-welcome.png");
    answered("10-message-close.png", Answer::No, [&] { w.cmdCancel()->click(); });
    Require(w.isVisible(), "the window closed although the closing question was answered No");

    next();
    t.On(1);
    t.Picture("02-task.png");

    next();
    t.On(2);
    t.Picture("03-backup-selection.png");
    w.Back1()->ClearSelection();
    answered("11-message-nothing-to-backup.png", Answer::OK, next);
    t.On(2);
    for (const DemoIdentity& id : profile.identities)
        if (id.hasMail)
            Require(w.Back1()->SelectItem(id.displayName, "1,1,1,1,1,1"),
                    "the selection page does not list " + id.displayName);

    next();
    t.On(3);
    const std::string archive = home.toStdString() + kArchive;
    w.Back2()->SetZipFileName(archive);
    w.Back2()->SetPassword(kPassword);
    w.Back2()->SetComment(kComment);
    t.Picture("04-backup-file.png");
    auto* confirm = Child<QLineEdit>(w.Back2(), "txtPW2");
    confirm->setText("mail2005");
    answered("13-message-password-mismatch.png", Answer::OK, next);
    t.On(3);
    confirm->setText(kPassword);
    // An older backup of the same name: the page asks before it goes on.
    WriteFile(Q(archive), "an older backup\n");
    answered("12-message-already-exists.png", Answer::Yes, next);
    t.On(4);

    // Whatever runs on this machine, the user of the pictures has closed both.
    w.Back3()->SetOEvalue(true);
    w.Back3()->SetMessengerValue(true);
    t.Picture("05-close-programs.png");

    next();
    t.On(5);
    t.Picture("06-backup-ready.png");

    // Half-way through copying the message stores.
    HalfWayShot running(t, w.Back4(), "07-backup-running.png");
    next();
    t.prompter.SetYieldHook({});
    t.On(6);
    Require(running.Taken(), "the backup ended before it was half-way through the message stores");
    const QString result = Child<QLabel>(w.Back4(), "lblResultTitle")->text();
    Require(result == "Backup Completed", "the backup ended with \"" + result.toStdString() + "\"");
    Require(w.cmdNext()->text() == "Finish", "Next does not read Finish after the backup");
    t.Picture("08-backup-finished.png");

    bool about = false;
    WhenShown<frmAbout>([&](frmAbout* box) {
        about = true;
        TakeQuietly(t.prompter, camera, box, "09-about.png");
        box->cmdOK()->click();
    });
    w.cmdAbout()->click();
    Require(about, "the about box did not show");
    t.Finish();

    RestoreTour(*store, archive, camera);
    ExportTour(*store, archive, home, camera);
    ConfigTour(*store, home, camera);
}

} // namespace

int Run(int argc, char** argv) {
    QString folder = MAILSTOW_SCREENSHOTS_DIR;
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fputs("usage: mailstow-screenshots [FOLDER]\n"
                   "Draws the wizard's pages, the about box, the auto-backup settings and the\n"
                   "main messages, offscreen, while it backs up a demo user, and writes them\n"
                   "as PNG files into FOLDER\n"
                   "(default: " MAILSTOW_SCREENSHOTS_DIR ").\n",
                   argc == 2 && std::strcmp(argv[1], "--help") == 0 ? stdout : stderr);
        return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
    }
    if (argc == 2)
        folder = QString::fromLocal8Bit(argv[1]);
    folder = QDir(folder).absolutePath();

    QTemporaryDir scratch(QDir::tempPath() + "/mailstow-screenshots-XXXXXX");
    if (!scratch.isValid()) {
        std::fprintf(stderr, "mailstow-screenshots: cannot make a scratch folder: %s\n",
                     scratch.errorString().toLocal8Bit().constData());
        return 1;
    }
    const QString home = scratch.path() + kShownHome;
    try {
        PrepareEnvironment(scratch.path(), home);
        qtMessages = qInstallMessageHandler(Messages);
        QApplication app(argc, argv);
        QApplication::setStyle("Fusion");
        // A steady text cursor: a blinking one would be caught in either phase.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        // A message the tour cannot answer would wait for ever.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            std::fputs("mailstow-screenshots: the tour is stuck; given up\n", stderr);
            std::_Exit(1);
        });
        watchdog.start(kPatienceMs);
        Camera camera(folder, home.toStdString(), kShownHome);
        Tour(scratch.path(), home, camera);
        std::printf("%lld pictures in %s\n", static_cast<long long>(camera.Taken().size()),
                    folder.toLocal8Bit().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mailstow-screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace mailstow::screenshots

int main(int argc, char** argv) {
    return mailstow::screenshots::Run(argc, argv);
}
