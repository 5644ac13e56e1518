/*
 * Shows a backup while it runs and its outcome afterwards. StartBackup switches to the progress
 * view and hands control to the engine, which reports to Drawer as it works; Drawer turns the
 * reports into changes of the page's labels, pictures and bar. A timer moves the running stage's
 * arrow between reports, and it can fire only while Qt events are being handled. Finished swaps
 * the progress view for the result view and then emits Finish. The engine and the timer both call
 * into the drawer, so the order in which these are set up and taken down matters.
 */
#include "backup/gui/ucBack4.h"

#include "ui/step_pictures.h"

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace mailstow::backup {

namespace {

constexpr int kAnimationMs = 300;

// What a stage's picture shows: not reached yet, the running arrow, done.
enum class StepPicture { Waiting, Arrow, Tick };

const char* PictureName(StepPicture picture) {
    switch (picture) {
    case StepPicture::Waiting:
        return "waiting";
    case StepPicture::Arrow:
        return "arrow";
    case StepPicture::Tick:
        return "tick";
    }
    return "";
}

QLabel* MakeLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// The archive's path, whole: a path has no blanks to wrap at, so a label cut it
// off before its end. It breaks anywhere, grows to fit, and can be selected and
// copied as one line.
class PathView : public QTextEdit {
  public:
    // With both scroll bars off, text beyond the view's edge could not be reached, so the height
    // has to follow the text. The connection belongs to this document's layout; a view given
    // another document would need it made again.
    explicit PathView(QWidget* parent) : QTextEdit(parent) {
        setObjectName("lblPath");
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Drawn as the labels around it are.
        viewport()->setAutoFillBackground(false);
        setStyleSheet("QTextEdit { background: transparent; }");
        document()->setDocumentMargin(0);
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                this, [this] { FitHeight(); });
    }

  protected:
    // A new width wraps the path differently, so the height is measured after the base class has
    // laid the text out again.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        FitHeight();
    }

  private:
    void FitHeight() {
        // Rounded up so that the last line is not clipped: a document 30.4 pixels high needs 31,
        // plus the margins.
        const int height = static_cast<int>(std::ceil(document()->size().height())) +
                           contentsMargins().top() + contentsMargins().bottom();
        // setFixedHeight brings another resize and so another call here; equal heights end that
        // round. The lower bound keeps an empty path one line high.
        if (height != this->height())
            setFixedHeight(std::max(height, fontMetrics().height()));
    }
};

} // namespace

// Keeps only a reference to the page, which owns it. The widgets it draws on must exist before the
// first report arrives.
class ucBack4::Drawer : public BackupObserver {
  public:
    explicit Drawer(ucBack4& page) : page_(page) {}

    void Reset() override {
        page_.lblState_->setText(kReadyTitle);
        stage_ = 0;
        for (int step = 0; step < kBackupStepCount; ++step)
            Picture(step, StepPicture::Waiting);
    }
    // The stage's caption turns bold and its picture an arrow that moves on the
    // page's timer; the stage before it gets its tick.
    void StageStarted(int stage) override {
        // Stages index the picture and caption arrays, so a number outside them is ignored.
        if (stage < 0 || stage >= kBackupStepCount)
            return;
        if (stage == 0) {
            page_.lblState_->setText(kBackingUpTitle);
            Bold(0, true);
            stage_ = 0;
            Tick();
        } else {
            // Only the stage just before is ticked, so stages are expected one after another. For
            // stage 2, picture 1 becomes a tick and caption 1 plain, while picture 2 becomes an
            // arrow and caption 2 bold. stage_ is changed first so that later timer ticks draw on
            // the new picture.
            page_.tmrAnimation_->stop();
            stage_ = stage;
            Picture(stage - 1, StepPicture::Tick);
            Picture(stage, StepPicture::Arrow, 0);
            Bold(stage - 1, false);
            Bold(stage, true);
        }
        page_.tmrAnimation_->start();
    }
    void ProgressChanged(double value, long max) override {
        // The bar holds ints: large totals are scaled down to fit.
        const double scale = max > 1'000'000'000L ? 1'000'000'000.0 / max : 1.0;
        // The maximum is set before the value because the bar ignores a value outside its range. A
        // maximum of 0 makes it a busy indicator.
        page_.pbProgress_->setMaximum(static_cast<int>(std::lround(max * scale)));
        page_.pbProgress_->setValue(static_cast<int>(std::lround(value * scale)));
    }
    void StagesDone() override {
        page_.tmrAnimation_->stop();
        page_.pbProgress_->setValue(0);
        // No later stage starts to tick off the last one, so it is done here.
        Picture(kBackupStepCount - 1, StepPicture::Tick);
        Bold(kBackupStepCount - 1, false);
    }
    void ArchivePathChanged(const std::string& path) override {
        // Plain text keeps angle brackets in a path from being read as markup. The new text
        // changes the document's size, which makes PathView fit its height.
        page_.lblPath_->setPlainText(Text(path));
        page_.lblPath_->setToolTip(Text(path));
    }
    // The result view, with the failure texts too rather than a progress view that
    // stopped.
    void Finished(bool success) override {
        // A failure can come in the middle of a stage, with the arrow still moving. The signal
        // goes out last, so its receivers find the result view already in place.
        page_.tmrAnimation_->stop();
        page_.lblResultTitle_->setText(success ? kCompletedTitle : kFailTitle);
        page_.lblNotice_->setText(success ? kCompletedNotice : kFailNotice);
        page_.fraProgress_->hide();
        page_.fraResult_->show();
        emit page_.Finish(success);
    }

    // One step of the running stage's arrow.
    void Tick() {
        // Runs from 0 to kArrowFrames - 1 and then starts again at 0.
        frame_ = (frame_ + 1) % kArrowFrames;
        Picture(stage_, StepPicture::Arrow, frame_);
    }

  private:
    void Picture(int step, StepPicture picture, int frame = 0) {
        QLabel* image = page_.imgStep_[step];
        switch (picture) {
        case StepPicture::Waiting:
            image->setPixmap(WaitingPicture());
            break;
        case StepPicture::Arrow:
            image->setPixmap(ArrowPicture(frame));
            break;
        case StepPicture::Tick:
            image->setPixmap(TickPicture());
            break;
        }
        // Tests and accessibility read what the image shows without comparing pixels.
        image->setProperty("picture", PictureName(picture));
        image->setProperty("frame", frame);
    }
    void Bold(int step, bool bold) {
        QFont font = page_.lblStep_[step]->font();
        font.setBold(bold);
        page_.lblStep_[step]->setFont(font);
    }

    ucBack4& page_;
    int stage_ = 0; // the stage whose arrow moves
    int frame_ = 0;
};

// drawer_ is declared before engine_, so it is made first and destroyed last. At this point it
// only stores the reference to the page, whose widgets do not exist yet.
ucBack4::ucBack4(cProcessItem& catalogue, Prompter& prompter, reg::RegistryPrimitives& registry,
                 QWidget* parent)
    : QWidget(parent), drawer_(std::make_unique<Drawer>(*this)),
      engine_(catalogue, prompter, registry) {
    setObjectName("ucBack4");

    lblState_ = MakeLabel("lblState", this);
    QFont titleFont = lblState_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    lblState_->setFont(titleFont);

    fraProgress_ = new QWidget(this);
    fraProgress_->setObjectName("fraProgress");
    auto* progressLayout = new QVBoxLayout(fraProgress_);
    for (int i = 0; i < kBackupStepCount; ++i) {
        auto* row = new QHBoxLayout;
        imgStep_[i] = new QLabel(fraProgress_);
        imgStep_[i]->setObjectName(QString("imgStep%1").arg(i));
        imgStep_[i]->setFixedSize(kStepPictureSize, kStepPictureSize);
        lblStep_[i] = MakeLabel("", fraProgress_);
        lblStep_[i]->setObjectName(QString("lblStep%1").arg(i));
        lblStep_[i]->setText(kStepCaptions[i]);
        row->addWidget(imgStep_[i]);
        row->addWidget(lblStep_[i], 1);
        progressLayout->addLayout(row);
    }
    pbProgress_ = new QProgressBar(fraProgress_);
    pbProgress_->setObjectName("pbProgress");
    pbProgress_->setTextVisible(false);
    progressLayout->addSpacing(12);
    progressLayout->addWidget(pbProgress_);
    progressLayout->addStretch(1);

    fraResult_ = new QWidget(this);
    fraResult_->setObjectName("fraResult");
    auto* resultLayout = new QVBoxLayout(fraResult_);
    lblResultTitle_ = MakeLabel("lblResultTitle", fraResult_);
    lblResultTitle_->setFont(titleFont);
    lblNotice_ = MakeLabel("lblNotice", fraResult_);
    lblPath_ = new PathView(fraResult_);
    QFont bold = lblPath_->font();
    bold.setBold(true);
    lblPath_->setFont(bold);
    lblAdvice_ = MakeLabel("lblAdvice", fraResult_);
    lblAdvice_->setText(kAdvice);
    resultLayout->addWidget(lblResultTitle_);
    resultLayout->addWidget(lblNotice_);
    resultLayout->addWidget(lblPath_);
    resultLayout->addWidget(lblAdvice_);
    resultLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblState_);
    layout->addWidget(fraProgress_, 1);
    layout->addWidget(fraResult_, 1);

    tmrAnimation_ = new QTimer(this);
    tmrAnimation_->setObjectName("tmrAnimation");
    tmrAnimation_->setInterval(kAnimationMs);
    connect(tmrAnimation_, &QTimer::timeout, this, [this] { drawer_->Tick(); });

    // The observer is attached once the widgets and the timer exist, and before InitNow, so that
    // the engine's reports have something to draw on.
    engine_.SetObserver(drawer_.get());
    InitNow();
}

ucBack4::~ucBack4() {
    // The timer is a child of the page and is deleted only after drawer_ is gone, so it is stopped
    // first. Detaching the observer keeps the engine from reporting to a page that is being taken
    // down.
    tmrAnimation_->stop();
    engine_.SetObserver(nullptr);
}

void ucBack4::ShowProgressView() {
    fraResult_->hide();
    fraProgress_->show();
}

void ucBack4::InitNow() {
    ShowProgressView();
    engine_.InitNow();
}

void ucBack4::StartBackup() {
    // Hides the result of an earlier run before the engine starts. The stop afterwards makes sure
    // that no arrow moves once the call returns.
    ShowProgressView();
    engine_.StartBackup();
    tmrAnimation_->stop();
}

} // namespace mailstow::backup
