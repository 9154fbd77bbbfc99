// Settings and installation of the management API.
//
//  - Config: one settings file of "name: value" lines, kept in a table of its own; every
//    setting read is also stored in the installation table.
//  - Installation: the process-wide table that merges the environment with the built-in
//    defaults and the settings files read. The environment always comes first.
//  - GDMODocPath: the GDMO document names in priority order, highest first.
//  - CommandLine: a small reader of "-option arguments..." command lines.
//  - Indenter: indentation of printed output.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include "pmi/HashTable.h"
#include "rw/cstring.h"
#include "rw/tvslist.h"

// Settings file format, one setting per line:
//
//     # comment                  (also: empty lines; lines without ':' are ignored)
//     NAME: value  # comment     -> "NAME" = "value  " (the blanks before '#' stay)
//     DIR: $VX_RUNTIME/conf      -> the reference is replaced by Installation::getenv's value
//
// The name is everything before the first ':' (white space included, leading white space of
// the line excepted). A value that is blank stores nothing (written() still tells that the
// file named the setting). A reference is "$" followed by
// letters, digits, '_' and '-'; an unknown reference is deleted, and text brought in by a
// reference is expanded in turn. A later line for the same name replaces the earlier value.
class Config : public charchar_hash {
  public:
    // Longest value a reference expansion may produce.
    static constexpr size_t MAX_EXPANDED_VALUE = 1 << 16;

    Config() = default;
    // An empty table, then load(path).
    explicit Config(const char* path);

    // Reads the settings file; a file that cannot be opened changes nothing. Each setting is
    // stored here and with Installation::store. A reference that leads back to itself
    // (directly or through other settings) or an expansion longer than MAX_EXPANDED_VALUE
    // makes that line's setting unusable: the line is skipped, the rest of the file is
    // read, and then an InvalidX* naming the file, line and setting is thrown.
    void load(const char* path);
    // Loads the file named by the setting `variable` when it has a value; otherwise
    // file_name in the directory VX_MIS_HOME when that has a value; otherwise file_name.
    void load(const char* variable, const char* file_name);

    // The stored value of the name, or dflt (which may be null) when there is none. The text
    // belongs to the table and stays valid until the name is stored again or the table goes.
    const char* fetch(const char* name, const char* dflt) const;
    // The setting as the files wrote it: its stored value; "" when a file named it with a
    // blank value only (which fetch takes for none), so that a setting that must have a
    // value can refuse an empty one; null when no file named it.
    const char* written(const char* name) const;

  private:
    std::set<std::string> blank_;  // the names given only blank values
};

class Installation : public charchar_hash {
  public:
    // Fills in the built-in default of every name that the environment does not set, and
    // derives VX_DB_SERVER from VX_SERVER or the machine's node name when it is empty.
    Installation();

    // The environment's value of the name when the environment sets it (the first value
    // seen is also remembered in the table); otherwise the table's value; otherwise null.
    // Callers neither free nor change the text; it stays valid for the life of the process
    // even when the setting is stored again.
    char* getenv(const char* name);
    // Replaces the table's value of the name with copies of both texts. A null value removes
    // the name from the table.
    void store(const char* name, const char* value);

    // Exports the variables that the database client libraries read, chosen by
    // VX_DB_SERVER_TYPE: "informix" sets INFORMIXDIR, INFORMIXSERVER (and ONCONFIG on the
    // first call), "OCI" sets ORACLE_HOME and ORACLE_SID; other types set nothing.
    static void database_client();

    static Installation theInstallationObject;
};

// The API's process-wide settings table, empty until a program loads its settings into it.
extern Config vx_config;

class GDMODocPath : public RWTValSlist<RWCString> {
  public:
    // The standard document names, highest priority first. Names are kept as GDMO writes
    // them in labels: in double quotes.
    GDMODocPath();

    // n - p for the document at position p (0 for the first) of n; 0 for a name not in the
    // list. A name matches with or without its enclosing double quotes.
    int get_priority(const char* name) const;
    // Appends the name at the end, with the lowest priority; a null name is ignored.
    void append_doc(const char* name);
};

// The process-wide document list, used to rank documents that define the same label.
extern GDMODocPath gdmo_doc_path;

// Reads options from a command line. Options are declared with set_args, for example
// "verbose|file:|range::|list*": each ':' asks for one argument, '*' for any number.
// A word names an option by everything after its first character ("-v" and "+v" both name v).
class CommandLine {
  public:
    static constexpr int MAX_OPTION_LENGTH = 30;
    // Argument count of an option that takes any number of arguments.
    static constexpr int ANY_ARGS = 999;

    // The arguments of the option get_arg found last, separated by blanks (heap text,
    // replaced by every get_arg that finds an option).
    static char* optarg;

    // Skips the program name, the first word of the vector.
    CommandLine(char** argv, int argc);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Replaces the declared options; a null specification declares none.
    void set_args(const char* specification);
    // The name of the next option, with its arguments in optarg; "####" for an undeclared
    // option (the word stays unread) or a wrong number of arguments; null when no word is
    // left. The returned name stays valid until set_args is called again or the reader goes.
    const char* get_arg();
    // Lists the declared options and the words not yet read.
    void print_args(std::ostream& out) const;
    void print_args() const;

  private:
    struct Option {
        std::string name;
        int nargs;
    };
    std::vector<Option> options_;
    char** cursor_;
    int left_;
};

// Indents printed output by a current amount that moves in steps.
class Indenter {
  public:
    Indenter(std::ostream* out, uint16_t current, unsigned step)
        : out_(out), current_(current), step_(step) {}

    // Writes the current indentation.
    void indent();
    // Moves one step to the right and writes the new indentation.
    void indent_right();
    // Moves one step to the left (not below 0); writes nothing.
    void indent_left();
    void reset_current_indent_offset() { current_ = 0; }
    void set_indent_step_size(unsigned step) { step_ = step; }
    uint16_t current() const { return current_; }

  private:
    std::ostream* out_;
    uint16_t current_;
    unsigned step_;
};
