// The full message print with access-control values hidden.
#include "msg_print.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const char kStars[] = "**************************************************************";

// A category that hands every piece of text on to another one, with the access-control
// field's value replaced. Message::print writes each field with one call that starts
// with the field name, so a piece that starts with "access: " is that field whole.
class HidingRelay : public Debug {
  public:
    HidingRelay() : Debug("msg_print_relay", 1, stderr) {}
    void vprint(const char* fmt, va_list args) const override {
        std::string text = format(fmt, args);
        static const std::string kAccess = "access: ";
        if (text.compare(0, kAccess.size(), kAccess) == 0) text = kAccess + "<hidden>\n";
        // The target keeps its line state by the end of the format: end it the same way
        // the text ends.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
            target->print("%s\n", text.c_str());
        } else {
            target->print("%s", text.c_str());
        }
    }
    void print(const char* fmt, ...) const override __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        vprint(fmt, ap);
        va_end(ap);
    }
    // Stays on whatever a debug-port pattern did to it: only the target's state counts.
    void arm(Debug& d) {
        target = &d;
        flags.store(1, std::memory_order_relaxed);
    }
    Debug* target = nullptr;

  private:
    static std::string format(const char* fmt, va_list args) {
        va_list copy;
        va_copy(copy, args);
        char small[512];
        int n = std::vsnprintf(small, sizeof small, fmt, copy);
        va_end(copy);
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < sizeof small)
            return std::string(small, static_cast<size_t>(n));
        std::vector<char> big(static_cast<size_t>(n) + 1);
        va_copy(copy, args);
        std::vsnprintf(big.data(), big.size(), fmt, copy);
        va_end(copy);
        return std::string(big.data(), static_cast<size_t>(n));
    }
};

}  // namespace

void print_msg_info(Debug& d, const Message* m, const char* title) {
    if (!d.is_on() || !m) return;
    static HidingRelay* relay = new HidingRelay();
    PMIException frame;
    try {
        d.print("%s\n", kStars);
        d.print("%s: %s\n", title ? title : "", mess_type_text(static_cast<int>(m->type())));
        relay->arm(d);
        m->print(*relay);
        d.print("%s\n", kStars);
    } catch (ExceptionType* e) {
        delete e;
    } catch (...) {
    }
    frame.set(nullptr);
}
