#include "archive/engine_check.h"

#include <zip.h>

#include <cstring>

namespace mailstow {

bool ArchiveEngineWorks() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        zip_error_fini(&error);
        return false;
    }
    // Each open takes one reference; the one held here keeps the written bytes for
    // the second open.
    bool ok = false;
    zip_source_keep(buffer);
    if (zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error)) {
        static const char kText[] = "Mailstow";
        zip_source_t* member = zip_source_buffer(za, kText, sizeof kText - 1, 0);
        ok = member && zip_file_add(za, "check.txt", member, ZIP_FL_OVERWRITE) >= 0;
        if (!ok && member)
            zip_source_free(member);
        if (zip_close(za) != 0) {
            zip_discard(za);
            ok = false;
        }
    } else {
        zip_source_free(buffer);
    }
    if (ok) {
        ok = false;
        zip_source_keep(buffer);
        if (zip_t* za = zip_open_from_source(buffer, ZIP_RDONLY, &error)) {
            if (zip_file_t* f = zip_fopen(za, "check.txt", 0)) {
                char text[16] = {};
                ok = zip_fread(f, text, sizeof text) == 8 && std::memcmp(text, "Mailstow", 8) == 0;
                zip_fclose(f);
            }
            zip_discard(za);
        } else {
            zip_source_free(buffer);
        }
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return ok;
}

} // namespace mailstow
