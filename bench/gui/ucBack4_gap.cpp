// The longest time the wizard's event loop goes without a turn while the backup
// page packs a store with one big file. Usage: bench_ucBack4_gap FOLDER MB [--no-read-yield]

#include "archive/writer/read_yield.h"
#include "backup/gui/ucBack4.h"
#include "environment/DemoProfile.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "registry/store/RegistryStore.h"
#include "ui/QtPrompter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace mailstow;

namespace {

// Words in random order: deflate has real work, unlike with random bytes, which
// would be stored.
void WriteBigFile(const std::string& path, long megabytes) {
    static const char* const kWords[] = {"mail ", "store ", "folder ",  "message ", "header ",
                                         "from ", "to ",    "subject ", "body\r\n", "date "};
    std::mt19937 random(7);
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    const long total = megabytes * 1024 * 1024;
    for (long written = 0; written < total;) {
        chunk.clear();
        while (chunk.size() < 64 * 1024)
            chunk += kWords[random() % 10];
        const long n = std::min<long>(static_cast<long>(chunk.size()), total - written);
        out.write(chunk.data(), n);
        written += n;
    }
}

// The step the page shows in bold and its bar: where in the backup a gap fell.
std::string Stage(const QWidget& page) {
    std::string stage =
        "bar " + std::to_string(page.findChild<QProgressBar*>("pbProgress")->value());
    for (int i = 0; i < 3; ++i) {
        const auto* label = page.findChild<QLabel*>(QString("lblStep%1").arg(i));
        if (label && label->font().bold())
            stage = label->text().toStdString() + ", " + stage;
    }
    return stage;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER MB [--no-read-yield]\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const long megabytes = std::atol(argv[2]);
    const bool hook = !(argc > 3 && std::strcmp(argv[3], "--no-read-yield") == 0);
    zipengine::ScopedReadYield::SetEnabled(hook);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto store = reg::OpenRegistryStore(dir + "registry.db");
    const DemoProfile profile = BuildDemoProfile(dir + "demo", *store);
    cProcessItem catalogue(*store);
    catalogue.SelectIdentity.assign(catalogue.Count(), false);
    long total = 0;
    bool big = false;
    for (const DemoIdentity& id : profile.identities) {
        if (!id.hasMail)
            continue;
        const int pos = catalogue.FindByKey(id.keyName);
        catalogue.SelectIdentity[pos - 1] = true;
        ++total;
        if (!big) {
            WriteBigFile(id.storeFolder + "Big.dbx", megabytes);
            big = true;
        }
    }

    QtPrompter prompter;
    backup::ucBack4 page(catalogue, prompter, *store);
    page.show();
    page.InitNow();
    page.SetTotalItem(total);
    page.SetZipFileName(dir + "out.msb");
    page.SetPassword("demo1234");

    // A zero timer fires at every turn of the loop; the gaps between its ticks are
    // the times the window could not answer.
    QElapsedTimer clock;
    qint64 last = 0, longest = 0, turns = 0;
    // Gaps over 100 ms, with when they ended: where the window still stalls.
    struct Gap {
        qint64 length, end;
        std::string stage;
    };
    std::vector<Gap> slow;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        if (now - last > 100)
            slow.push_back({now - last, now, Stage(page)});
        last = now;
        ++turns;
    });
    bool ok = false;
    QTimer::singleShot(0, [&] {
        clock.start();
        turn.start();
        page.StartBackup();
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        turn.stop();
        app.quit();
    });
    QObject::connect(&page, &backup::ucBack4::Finish, [&](bool success) { ok = success; });
    app.exec();
    std::printf("%s: %ld MB, longest gap %lld ms, %lld turns, %.1f s%s\n",
                hook ? "with read yield" : "without read yield", megabytes,
                static_cast<long long>(longest), static_cast<long long>(turns),
                clock.elapsed() / 1000.0, ok ? "" : " (backup failed)");
    for (const Gap& gap : slow)
        std::printf("  gap of %lld ms ending at %.2f s, %s\n", static_cast<long long>(gap.length),
                    gap.end / 1000.0, gap.stage.c_str());
    page.hide();
    return ok ? 0 : 1;
}
