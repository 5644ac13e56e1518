#include "mailstore/gui/ucExport.h"

#include "registry/RegistryPrimitives.h"
#include "ui/qt_text.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/fileutil.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace mailstow::mailstore {

namespace {

constexpr int kFileRole = Qt::UserRole;
constexpr int kIdentityRole = Qt::UserRole + 1;
constexpr int kBookRole = Qt::UserRole + 2;

QLabel* Title(const char* text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    return title;
}

QPushButton* Button(const char* caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// --- the source ---

ucExport1::ucExport1(ExportChoice& choice, Prompter& prompter, reg::RegistryPrimitives& registry,
                     QWidget* parent)
    : QWidget(parent), choice_(choice), prompter_(prompter), registry_(registry) {
    setObjectName("ucExport1");
    optProfile_ = new QRadioButton("&This profile's messages and address book", this);
    optProfile_->setObjectName("optProfile");
    optBackup_ = new QRadioButton("A &backup file:", this);
    optBackup_->setObjectName("optBackup");
    txtFileName_ = new QLineEdit(this);
    txtFileName_->setObjectName("txtFileName");
    cmdBrowse_ = Button("Browse...", "cmdBrowse", this);
    auto* lblPassword = new QLabel("&Password of the backup:", this);
    txtPassword_ = new QLineEdit(this);
    txtPassword_->setObjectName("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    lblPassword->setBuddy(txtPassword_);

    auto* fileRow = new QHBoxLayout;
    fileRow->setContentsMargins(20, 0, 0, 0);
    fileRow->addWidget(txtFileName_, 1);
    fileRow->addWidget(cmdBrowse_);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setContentsMargins(20, 0, 0, 0);
    passwordRow->addWidget(lblPassword);
    passwordRow->addWidget(txtPassword_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title("Export messages and contacts from", this));
    layout->addSpacing(6);
    layout->addWidget(optProfile_);
    layout->addWidget(optBackup_);
    layout->addLayout(fileRow);
    layout->addLayout(passwordRow);
    auto* note = new QLabel("The messages are written as files that other mail programs open; "
                            "nothing is changed in the source.",
                            this);
    note->setWordWrap(true);
    layout->addSpacing(6);
    layout->addWidget(note);
    layout->addStretch(1);

    optProfile_->setChecked(true);
    connect(optProfile_, &QRadioButton::toggled, this, &ucExport1::ShowChoice);
    connect(cmdBrowse_, &QPushButton::clicked, this, &ucExport1::Browse);
    // Typing a name chooses the backup.
    connect(txtFileName_, &QLineEdit::textEdited, this, [this] { optBackup_->setChecked(true); });
    ShowChoice();
}

void ucExport1::ShowChoice() {
    const bool backup = optBackup_->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(txtFileName_), static_cast<QWidget*>(cmdBrowse_),
                       static_cast<QWidget*>(txtPassword_)})
        w->setEnabled(backup);
}

void ucExport1::Browse() {
    FileDialog dialog;
    dialog.title = "Open";
    dialog.filter = "Backup Files(*.msw)|*.msw|All Files(*.*)|*.*";
    dialog.defaultExt = "msw";
    if (auto file = prompter_.OpenFile(dialog)) {
        txtFileName_->setText(Q(*file));
        optBackup_->setChecked(true);
    }
}

bool ucExport1::CheckReady() {
    choice_.archive.reset();
    choice_.identities.clear();
    choice_.addressBook.reset();
    choice_.problems.clear();
    if (optProfile_->isChecked()) {
        choice_.identities = ProfileIdentities(registry_, choice_.problems);
        choice_.addressBook = ProfileAddressBook(registry_, choice_.problems);
    } else {
        const std::string file = S(txtFileName_->text().trimmed());
        if (file.empty() || !FileExists(file)) {
            prompter_.MessageBox(file.empty() ? "Choose the backup file to export from."
                                              : "The backup file \"" + file + "\" does not exist.",
                                 Buttons::OK, Icon::Warning);
            txtFileName_->setFocus();
            return false;
        }
        const std::string password = S(txtPassword_->text());
        std::string error;
        bool needsPassword = false;
        choice_.archive = BackupArchive::Open(
            file,
            password.empty() ? std::nullopt : std::optional<std::string>(codec::ToAnsi(password)),
            error, needsPassword);
        if (!choice_.archive) {
            prompter_.MessageBox(needsPassword ? "Incorrect backup file or password."
                                               : "The backup cannot be read: " + error,
                                 Buttons::OK, Icon::Warning);
            (needsPassword ? txtPassword_ : txtFileName_)->setFocus();
            return false;
        }
        for (const backup::IdRecord& r : choice_.archive->Identities())
            if (!r.itemFlags.empty() && r.itemFlags[0] == '1')
                choice_.identities.push_back({r.displayName, choice_.archive->Store(r.keyName)});
        choice_.addressBook = choice_.archive->AddressBook(error);
        if (!choice_.addressBook && !error.empty())
            choice_.problems.push_back("address book: " + error);
    }
    if (choice_.identities.empty() && !choice_.addressBook) {
        prompter_.MessageBox("There are no messages and no address book to export here.",
                             Buttons::OK, Icon::Warning);
        return false;
    }
    return true;
}

// --- the folders ---

ucExport2::ucExport2(ExportChoice& choice, Prompter& prompter, QWidget* parent)
    : QWidget(parent), choice_(choice), prompter_(prompter) {
    setObjectName("ucExport2");
    tvwFolders_ = new QTreeWidget(this);
    tvwFolders_->setObjectName("tvwFolders");
    tvwFolders_->setHeaderLabels({"Folder", "Messages"});
    tvwFolders_->header()->setStretchLastSection(false);
    tvwFolders_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tvwFolders_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // A folder with messages of its own keeps its own tick, so Qt does not carry it
    // down; a tick or untick still goes to every folder beneath it, as the user
    // expects of a tree.
    connect(tvwFolders_, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
        const Qt::CheckState state = item->checkState(0);
        if (column != 0 || state == Qt::PartiallyChecked ||
            (item->flags() & Qt::ItemIsAutoTristate))
            return;
        for (int c = 0; c < item->childCount(); ++c)
            if (item->child(c)->checkState(0) != state)
                item->child(c)->setCheckState(0, state);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title("Choose the folders to export", this));
    layout->addWidget(tvwFolders_, 1);
}

void ucExport2::Load() {
    tvwFolders_->clear();
    for (std::size_t i = 0; i < choice_.identities.size(); ++i) {
        auto* top = new QTreeWidgetItem(tvwFolders_, {Q(choice_.identities[i].name)});
        top->setFlags(top->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        top->setCheckState(0, Qt::Checked);
        std::map<std::vector<std::string>, QTreeWidgetItem*> items;
        std::size_t total = 0;
        for (const StoreFolder& f : ListStore(*choice_.identities[i].store, choice_.problems)) {
            if (!f.holdsMessages)
                continue;
            QTreeWidgetItem* parent = top;
            std::vector<std::string> prefix;
            for (std::size_t d = 0; d < f.path.size(); ++d) {
                prefix.push_back(f.path[d]);
                auto it = items.find(prefix);
                if (it == items.end()) {
                    auto* item = new QTreeWidgetItem(parent, {Q(f.path[d])});
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    item->setCheckState(0, Qt::Checked);
                    item->setData(0, kIdentityRole, static_cast<int>(i));
                    it = items.emplace(prefix, item).first;
                }
                parent = it->second;
            }
            parent->setData(0, kFileRole, Q(f.file));
            parent->setText(1, QString::number(f.messages));
            total += f.messages;
        }
        // A folder without a store of its own follows what is ticked below it.
        for (auto& [path, item] : items)
            if (item->data(0, kFileRole).toString().isEmpty())
                item->setFlags(item->flags() | Qt::ItemIsAutoTristate);
        top->setText(1, QString::number(total));
    }
    if (choice_.addressBook) {
        auto* book = new QTreeWidgetItem(tvwFolders_, {"Address book (contacts)"});
        book->setFlags(book->flags() | Qt::ItemIsUserCheckable);
        book->setCheckState(0, Qt::Checked);
        book->setData(0, kBookRole, true);
    }
    tvwFolders_->expandAll();
    tvwFolders_->resizeColumnToContents(1);
    if (tvwFolders_->topLevelItemCount() > 0)
        tvwFolders_->setCurrentItem(tvwFolders_->topLevelItem(0));
}

bool ucExport2::CheckReady() {
    choice_.only.assign(choice_.identities.size(), {});
    choice_.contacts = false;
    bool any = false;
    for (QTreeWidgetItemIterator it(tvwFolders_); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->checkState(0) == Qt::Unchecked)
            continue;
        if (item->data(0, kBookRole).toBool()) {
            choice_.contacts = any = true;
            continue;
        }
        const QString file = item->data(0, kFileRole).toString();
        if (file.isEmpty() || item->checkState(0) != Qt::Checked)
            continue;
        const int id = item->data(0, kIdentityRole).toInt();
        if (id >= 0 && static_cast<std::size_t>(id) < choice_.only.size()) {
            choice_.only[static_cast<std::size_t>(id)].push_back(S(file));
            any = true;
        }
    }
    if (!any) {
        prompter_.MessageBox("Choose at least one folder or the address book.", Buttons::OK,
                             Icon::Warning);
        tvwFolders_->setFocus();
    }
    return any;
}

// --- the target ---

ucExport3::ucExport3(ExportChoice& choice, Prompter& prompter, QWidget* parent)
    : QWidget(parent), choice_(choice), prompter_(prompter) {
    setObjectName("ucExport3");
    auto* lblFolder = new QLabel("Export into the &folder:", this);
    txtFolder_ = new QLineEdit(this);
    txtFolder_->setObjectName("txtFolder");
    lblFolder->setBuddy(txtFolder_);
    cmdBrowse_ = Button("Browse...", "cmdBrowse", this);
    auto* lblFormat = new QLabel("&Messages as:", this);
    cboFormat_ = new QComboBox(this);
    cboFormat_->setObjectName("cboFormat");
    cboFormat_->addItem("One .eml file per message (any mail program)",
                        static_cast<int>(ExportFormat::Eml));
    cboFormat_->addItem("mbox, one file per folder (Thunderbird, mutt)",
                        static_cast<int>(ExportFormat::Mbox));
    cboFormat_->addItem("Maildir (Evolution, KMail, mutt)",
                        static_cast<int>(ExportFormat::Maildir));
    lblFormat->setBuddy(cboFormat_);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(txtFolder_, 1);
    folderRow->addWidget(cmdBrowse_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Title("Where should the messages go?", this));
    layout->addSpacing(6);
    layout->addWidget(lblFolder);
    layout->addLayout(folderRow);
    layout->addSpacing(6);
    layout->addWidget(lblFormat);
    layout->addWidget(cboFormat_);
    auto* note = new QLabel("The contacts go into contacts.vcf beside the messages. Nothing in "
                            "the folder is overwritten: a name already taken gets a number.",
                            this);
    note->setWordWrap(true);
    layout->addSpacing(6);
    layout->addWidget(note);
    layout->addStretch(1);

    connect(cmdBrowse_, &QPushButton::clicked, this, [this] {
        const QString dir =
            QFileDialog::getExistingDirectory(this, "Export into the folder", txtFolder_->text());
        if (!dir.isEmpty())
            txtFolder_->setText(dir);
    });
}

bool ucExport3::CheckReady() {
    const std::string folder = S(txtFolder_->text().trimmed());
    if (folder.empty()) {
        prompter_.MessageBox("Choose the folder to export into.", Buttons::OK, Icon::Warning);
        txtFolder_->setFocus();
        return false;
    }
    std::string error;
    if (!OpenTargetDir(folder, error)) {
        prompter_.MessageBox("The folder \"" + folder + "\" cannot be used: " + error, Buttons::OK,
                             Icon::Warning);
        txtFolder_->setFocus();
        return false;
    }
    choice_.target = folder;
    choice_.format = static_cast<ExportFormat>(cboFormat_->currentData().toInt());
    return true;
}

// --- the export ---

ucExport4::ucExport4(ExportChoice& choice, Prompter& prompter, QWidget* parent)
    : QWidget(parent), choice_(choice), prompter_(prompter) {
    setObjectName("ucExport4");
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName("lblStatus");
    QFont bold = lblStatus_->font();
    bold.setBold(true);
    lblStatus_->setFont(bold);
    prgExport_ = new QProgressBar(this);
    prgExport_->setObjectName("prgExport");
    prgExport_->setRange(0, 1000);
    prgExport_->setTextVisible(false);
    lblSummary_ = new QLabel(this);
    lblSummary_->setObjectName("lblSummary");
    lblSummary_->setWordWrap(true);
    lblSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cmdOpenFolder_ = Button("&Open the folder", "cmdOpenFolder", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStatus_);
    layout->addWidget(prgExport_);
    layout->addWidget(lblSummary_, 1, Qt::AlignTop);
    auto* row = new QHBoxLayout;
    row->addWidget(cmdOpenFolder_);
    row->addStretch(1);
    layout->addLayout(row);
    connect(cmdOpenFolder_, &QPushButton::clicked, this, [this] { OpenFolder(); });
    InitNow();
}

void ucExport4::InitNow() {
    lblStatus_->setText("Exporting, please wait...");
    prgExport_->setValue(0);
    lblSummary_->clear();
    cmdOpenFolder_->setVisible(false);
}

void ucExport4::StartExport() {
    InitNow();
    class Observer : public ExportObserver {
      public:
        Observer(QProgressBar& bar, Prompter& prompter) : bar_(bar), prompter_(prompter) {}
        void Progress(std::uint64_t done, std::uint64_t total) override {
            const int share = total ? static_cast<int>(done * 1000 / total) : 0;
            if (share == bar_.value())
                return;
            bar_.setValue(share);
            prompter_.Yield();
        }

      private:
        QProgressBar& bar_;
        Prompter& prompter_;
    } observer(*prgExport_, prompter_);

    std::vector<std::string> problems = choice_.problems;
    ExportSummary summary;
    std::string error;
    auto target = OpenTargetDir(choice_.target, error);
    if (!target) {
        problems.push_back(choice_.target + ": " + error);
    } else {
        Exporter exporter(*target, choice_.format, false, &observer);
        for (std::size_t i = 0; i < choice_.identities.size(); ++i)
            if (i < choice_.only.size() && !choice_.only[i].empty())
                exporter.Plan(*choice_.identities[i].store, &choice_.only[i]);
        for (std::size_t i = 0; i < choice_.identities.size(); ++i)
            if (i < choice_.only.size() && !choice_.only[i].empty())
                exporter.ExportIdentity(choice_.identities[i].name, *choice_.identities[i].store,
                                        &choice_.only[i]);
        if (choice_.contacts && choice_.addressBook)
            exporter.ExportContacts(*choice_.addressBook);
        summary = exporter.Summary();
        problems.insert(problems.end(), summary.problems.begin(), summary.problems.end());
    }
    prgExport_->setValue(1000);
    const bool ok = problems.empty();
    lblStatus_->setText(ok ? "The export is complete." : "The export is complete, with problems.");
    QString text = QString("%1 folders, %2 messages and %3 contacts were written to %4.")
                       .arg(summary.folders)
                       .arg(summary.messages)
                       .arg(summary.contacts)
                       .arg(Q(choice_.target));
    if (!ok) {
        text += QString("\n\nNot exported (%1):").arg(problems.size());
        const std::size_t shown = std::min<std::size_t>(problems.size(), 4);
        for (std::size_t i = 0; i < shown; ++i)
            text += "\n" + Q(problems[i]);
        if (shown < problems.size())
            text += QString("\nand %1 more.").arg(problems.size() - shown);
    }
    lblSummary_->setText(text);
    cmdOpenFolder_->setVisible(target != nullptr);
    emit Finish(ok);
}

bool ucExport4::OpenFolder() {
    std::string verb = "open";
    ShellError error;
    if (ShellOpen(choice_.target, kSwShowDefault, "", "", verb, &error))
        return true;
    prompter_.MessageBox("The folder could not be opened: " + error.description, Buttons::OK,
                         Icon::Information);
    return false;
}

} // namespace mailstow::mailstore
