// Start-up steps.
#include "mis/InitConf.h"

#include <cstring>

namespace {
InitConf* steps = nullptr;  // registration order
}  // namespace

InitConf::InitConf(const char* name, int level, InitFn fn)
    : name_(name), level_(level), fn_(fn), done_(false), next_(nullptr) {
    InitConf** p = &steps;
    while (*p) p = &(*p)->next_;
    *p = this;
}

InitConf::~InitConf() {
    for (InitConf** p = &steps; *p; p = &(*p)->next_)
        if (*p == this) {
            *p = next_;
            break;
        }
}

bool InitConf::run(void* arg) {
    if (done_) return true;
    if (fn_ && !fn_(arg)) return false;
    done_ = true;
    return true;
}

bool InitConf::run_all(int max_level, const char** failed) {
    for (;;) {
        int level = max_level + 1;
        for (InitConf* s = steps; s; s = s->next_)
            if (!s->done_ && s->level_ < level) level = s->level_;
        if (level > max_level) return true;
        for (InitConf* s = steps; s; s = s->next_) {
            if (s->done_ || s->level_ != level) continue;
            if (!s->run(nullptr)) {
                if (failed) *failed = s->name_;
                return false;
            }
        }
    }
}

InitConf* InitConf::find(const char* name) {
    for (InitConf* s = steps; s; s = s->next_)
        if (std::strcmp(s->name_, name) == 0) return s;
    return nullptr;
}
