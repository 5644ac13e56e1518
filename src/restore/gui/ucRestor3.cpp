#include "restore/gui/ucRestor3.h"

#include "restore/RestoreObserver.h"
#include "ui/qt_text.h"
#include "ui/step_pictures.h"

#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace mailstow::restore {

namespace {

constexpr int kAnimationMs = 300;

QLabel* MakeLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

} // namespace

class ucRestor3::Drawer : public RestoreObserver {
  public:
    explicit Drawer(ucRestor3& page) : page_(page) {}

    void StateChanged(const std::string& state) override { page_.lblState_->setText(Q(state)); }
    void IdentityChanged(const std::string& name) override { page_.lblID_->setText(Q(name)); }
    void StepChanged(int step) override { page_.SetStep(step); }
    void ProgressChanged(double value, long max) override {
        page_.pbProgress_->setMaximum(static_cast<int>(max));
        page_.pbProgress_->setValue(static_cast<int>(std::lround(value)));
    }
    void Reset() override {
        page_.tmrAnimation_->stop();
        page_.ShowProgressFrame();
        page_.currentStep_ = 0;
        for (int i = 0; i < kRestoreStepCount; ++i) {
            page_.ShowMark(i, "waiting");
            page_.SetCaptionBold(i, false);
        }
    }
    void FinishShown(const std::string& text, bool offerShell) override {
        page_.ShowFinish(text, offerShell);
    }
    void Finished() override {
        page_.tmrAnimation_->stop();
        emit page_.Finish();
    }

  private:
    ucRestor3& page_;
};

ucRestor3::ucRestor3(const clsRestore& plan, Prompter& prompter, reg::RegistryPrimitives& registry,
                     QWidget* parent)
    : QWidget(parent), drawer_(std::make_unique<Drawer>(*this)), engine_(plan, prompter, registry) {
    setObjectName("ucRestor3");

    fmeStep_[0] = new QWidget(this);
    fmeStep_[0]->setObjectName("fmeStep0");
    lblState_ = MakeLabel("lblState", fmeStep_[0]);
    QFont titleFont = lblState_->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    lblState_->setFont(titleFont);

    auto* lblRestoring = new QLabel("Restoring identity: ", fmeStep_[0]);
    lblRestoring->setObjectName("lblRestoring");
    lblID_ = new QLabel(fmeStep_[0]);
    lblID_->setObjectName("lblID");
    QFont bold = lblID_->font();
    bold.setBold(true);
    lblID_->setFont(bold);
    auto* identityRow = new QHBoxLayout;
    identityRow->addWidget(lblRestoring);
    identityRow->addWidget(lblID_, 1);

    auto* progressLayout = new QVBoxLayout(fmeStep_[0]);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->addWidget(lblState_);
    progressLayout->addLayout(identityRow);
    progressLayout->addSpacing(4);
    for (int i = 0; i < kRestoreStepCount; ++i) {
        auto* row = new QHBoxLayout;
        imgStep_[i] = new QLabel(fmeStep_[0]);
        imgStep_[i]->setObjectName(QString("imgStep%1").arg(i));
        imgStep_[i]->setFixedSize(kStepPictureSize, kStepPictureSize);
        lblStep_[i] = new QLabel(kStepCaptions[i], fmeStep_[0]);
        lblStep_[i]->setObjectName(QString("lblStep%1").arg(i));
        row->addSpacing(12);
        row->addWidget(imgStep_[i]);
        row->addWidget(lblStep_[i], 1);
        progressLayout->addLayout(row);
    }
    auto* fmeProcessing = new QGroupBox("Processing", fmeStep_[0]);
    fmeProcessing->setObjectName("fmeProcessing");
    pbProgress_ = new QProgressBar(fmeProcessing);
    pbProgress_->setObjectName("pbProgress");
    pbProgress_->setRange(0, 100);
    pbProgress_->setTextVisible(false);
    auto* processingLayout = new QVBoxLayout(fmeProcessing);
    processingLayout->addWidget(pbProgress_);
    progressLayout->addSpacing(8);
    progressLayout->addWidget(fmeProcessing);
    progressLayout->addStretch(1);

    fmeStep_[1] = new QWidget(this);
    fmeStep_[1]->setObjectName("fmeStep1");
    auto* lblFinishTitle = MakeLabel("lblFinishTitle", fmeStep_[1]);
    lblFinishTitle->setText("Restore Completed");
    lblFinishTitle->setFont(titleFont);
    lblFinishState_ = MakeLabel("lblFinishState", fmeStep_[1]);
    chkShell_ = new QCheckBox("Run Outlook Express", fmeStep_[1]);
    chkShell_->setObjectName("chkShell");
    chkShell_->hide();
    auto* finishLayout = new QVBoxLayout(fmeStep_[1]);
    finishLayout->setContentsMargins(0, 0, 0, 0);
    finishLayout->addWidget(lblFinishTitle);
    finishLayout->addSpacing(8);
    finishLayout->addWidget(lblFinishState_);
    finishLayout->addSpacing(12);
    finishLayout->addWidget(chkShell_);
    finishLayout->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fmeStep_[0], 1);
    layout->addWidget(fmeStep_[1], 1);

    tmrAnimation_ = new QTimer(this);
    tmrAnimation_->setObjectName("tmrAnimation");
    tmrAnimation_->setInterval(kAnimationMs);
    connect(tmrAnimation_, &QTimer::timeout, this, &ucRestor3::tmrAnimation_Timer);

    engine_.SetObserver(drawer_.get());
    InitNow();
}

ucRestor3::~ucRestor3() {
    tmrAnimation_->stop();
    engine_.SetObserver(nullptr);
}

QLabel* ucRestor3::imgStep(int step) const {
    return step >= 0 && step < kRestoreStepCount ? imgStep_[step] : nullptr;
}

QLabel* ucRestor3::lblStep(int step) const {
    return step >= 0 && step < kRestoreStepCount ? lblStep_[step] : nullptr;
}

long ucRestor3::ShellOE() const {
    return chkShell_->isChecked() ? 1 : 0;
}

void ucRestor3::SetShellOE(long v) {
    chkShell_->setChecked(v == 1);
}

void ucRestor3::ShowProgressFrame() {
    fmeStep_[1]->hide();
    fmeStep_[0]->show();
}

void ucRestor3::ShowFinish(const std::string& text, bool offerShell) {
    fmeStep_[0]->hide();
    fmeStep_[1]->show();
    lblFinishState_->setText(Q(text));
    chkShell_->setVisible(offerShell);
}

void ucRestor3::ShowMark(int step, const char* picture, int frame) {
    QLabel* image = imgStep(step);
    if (!image)
        return;
    const QString name(picture);
    if (name == "arrow")
        image->setPixmap(ArrowPicture(frame));
    else if (name == "tick")
        image->setPixmap(TickPicture());
    else
        image->setPixmap(WaitingPicture());
    // Tests and accessibility read what the mark shows without comparing pixels.
    image->setProperty("picture", name);
    image->setProperty("frame", frame);
}

void ucRestor3::SetCaptionBold(int step, bool bold) {
    QLabel* label = lblStep(step);
    if (!label)
        return;
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
}

void ucRestor3::SetStep(int step) {
    if (step < 0 || step >= kRestoreStepCount)
        return;
    tmrAnimation_->stop();
    currentStep_ = step;
    frame_ = 0;
    switch (step) {
    case 0:
        ShowMark(0, "arrow");
        ShowMark(1, "waiting");
        ShowMark(2, "waiting");
        SetCaptionBold(0, true);
        SetCaptionBold(2, false);
        break;
    case 1:
        ShowMark(0, "tick");
        ShowMark(1, "arrow");
        SetCaptionBold(0, false);
        SetCaptionBold(1, true);
        break;
    case 2:
        ShowMark(1, "tick");
        ShowMark(2, "arrow");
        SetCaptionBold(1, false);
        SetCaptionBold(2, true);
        break;
    default:
        break;
    }
    tmrAnimation_->start();
}

void ucRestor3::tmrAnimation_Timer() {
    frame_ = (frame_ + 1) % kArrowFrames;
    ShowMark(currentStep_, "arrow", frame_);
}

void ucRestor3::InitNow() {
    engine_.InitNow();
}

void ucRestor3::StartRestore() {
    ShowProgressFrame();
    SetCaptionBold(0, true);
    engine_.StartRestore();
    tmrAnimation_->stop();
}

} // namespace mailstow::restore
