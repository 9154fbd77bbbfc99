// Catalogue and dated debug categories.
//
// DebugI18n prints numbered catalogue texts (with a built-in default each); the
// catalogue and its set are process-wide and selected once at start-up.
// DTDebugI18n / DTErrorI18n begin each line with a date stamp and, optionally, the pid.
#pragma once

#include <nl_types.h>

#include "pmi/Debug.h"

class DebugI18n : public Debug {
  public:
    DebugI18n(const char* name, char on, FILE* out) : Debug(name, on, out) {}
    ~DebugI18n() override;

    void vprint(const char* fmt, va_list args) const override;
    void print(const char* fmt, ...) const override __attribute__((format(printf, 2, 3)));
    virtual void vprint(int number, const char* def, va_list args) const;
    virtual void print(int number, const char* def, ...) const;

    // Opens the catalogue; 0 on success, -1 when it cannot be opened (every look-up
    // then yields its default).
    static int set_catalog(const char* name, int oflag);
    static void set_catalog_set(int set);
    static nl_catd get_catalog();
    static int get_catalog_set();

    // Text `number` of the selected catalogue and set, or `def`.
    static const char* lookup(int number, const char* def);
};

class DTDebugI18n : public DebugI18n {
  public:
    static constexpr unsigned char WITHINLINE = 2;

    DTDebugI18n(const char* name, char on, FILE* out, char with_pid);

    void vprint(const char* fmt, va_list args) const override;
    void print(const char* fmt, ...) const override __attribute__((format(printf, 2, 3)));
    void vprint(int number, const char* def, va_list args) const override;
    void print(int number, const char* def, ...) const override;

    // Dated write path: "[pid]YYYYMMDDhhmmss name: " header, then the text.
    void write(const char* fmt, va_list args) const;
    // Current stamp: fourteen digits and a blank.
    char* dt_stamp() const;

  protected:
    int pid;
    char separator;
};

class DTErrorI18n : public DTDebugI18n {
  public:
    DTErrorI18n(const char* name, char on, FILE* out, char with_pid)
        : DTDebugI18n(name, on, out, with_pid) {}
};

extern "C" nl_catd DebugI18n_get_catalog();
extern "C" int DebugI18n_get_catalog_set();
