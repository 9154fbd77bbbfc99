// The condition-language front end: parsers over expression texts and action templates.
#include "nce/NceLanguage.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "nce_internal.h"
#include "pmi/PMIException.h"

namespace {

// Holds condition texts for parsing and keeps action templates findable by name. A parser owns a
// copy of its text; parse_exprn rewinds it, lends it to the lexer as a view and runs yparse, while
// error stores the message for the caller. A template enters itself in the shared table when
// constructed and takes itself out when destroyed, so a lookup returns a pointer that the table
// does not own. A refused attribute or a failed copy of types is left in the caller's PMIException
// frame, which has to be looked at after construction.
long g_parsers = 0;
long g_templates = 0;

// Records e as the current error of the calling frame unless one is there.
void leave_error(ExceptionType* e) {
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
}

using TemplateTable = std::unordered_map<std::string, NCEActionTemplate*>;
// A plain pointer with no destructor of its own: a template destroyed at program exit can still
// reach the table to remove its entry.
TemplateTable* g_table = nullptr;

// The table, made on first use; null when it cannot be made.
TemplateTable* table() {
    if (!g_table) g_table = new (std::nothrow) TemplateTable;
    return g_table;
}

std::string lower_key(const DataUnit& name) {
    std::string k;
    k.reserve(name.size());
    // Goes by size, so NUL bytes take part in the key. The cast to unsigned char is needed because
    // std::tolower is undefined for negative values other than EOF.
    for (unsigned long i = 0; i < name.size(); ++i)
        k += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return k;
}

}  // namespace

// ---- NCConditionParser

void NCConditionParser::keep_text(const char* bytes, unsigned long size) {
    delete[] text_;
    size_ = size;
    // One byte more than size_ holds the terminator, so text can serve as a C string: 5 bytes of
    // text take 6. A null pointer is accepted when size is 0, since nothing is copied then.
    text_ = new char[size_ + 1];
    if (size_) std::memcpy(text_, bytes, size_);
    text_[size_] = '\0';
    pos_ = 0;
}

NCConditionParser::NCConditionParser(const DataUnit& text) {
    ++g_parsers;
    keep_text(nce_detail::chars(text), text.size());
    initialize();
}

NCConditionParser::NCConditionParser(const DataUnit& text, const Asn1Value& attribute) {
    ++g_parsers;
    initialize();
    bool ok = false;
    // Only a primitive value becomes an identifier by a change of tag.
    try {
        if (attribute && !attribute.constructed()) {
            // The tag is changed on a copy, so the caller's value keeps its own.
            Asn1Value a = attribute.copy();
            ok = a.retag(TAG_OID);
            if (ok) attribute_ = a;
        }
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    // The text is stored only after the attribute has been accepted; a refused one leaves a parser
    // without text and ResourceLimX in the frame.
    if (!ok) {
        leave_error(new ResourceLimX);
        return;
    }
    keep_text(nce_detail::chars(text), text.size());
}

NCConditionParser::NCConditionParser(const NCConditionParser& o) : NCTextParser(), QueueElem() {
    ++g_parsers;
    // Only the text is carried over from the source; its operands, last error and attribute are
    // not.
    if (o.text_) keep_text(o.text_, o.size_);
    initialize();
}

NCConditionParser& NCConditionParser::operator=(const NCConditionParser& o) {
    // Needed for more than speed: keep_text frees the old text before it copies, and here that
    // would be the source itself.
    if (this == &o) return *this;
    flushstk();
    if (o.text_) {
        keep_text(o.text_, o.size_);
    } else {
        delete[] text_;
        text_ = nullptr;
        size_ = 0;
        pos_ = 0;
    }
    return *this;
}

NCConditionParser::~NCConditionParser() {
    flushstk();
    delete[] text_;
    --g_parsers;
}

void NCConditionParser::set_cond(const DataUnit& text) {
    keep_text(nce_detail::chars(text), text.size());
    // Operands and the error message belong to the previous text and go with it.
    flushstk();
    last_error_ = DataUnit();
}

int NCConditionParser::parse_exprn(DefnSymTab* defs, DefnSymTab* globals, char declare) {
    last_error_ = DataUnit();
    // Every parse reads the text from its start, also after one that stopped early.
    pos_ = 0;
    initialize();
    // The text is in memory: the lexer reads it directly, for this parse only (also when
    // the parse is left by an exception).
    struct View {
        NCConditionParser& p;
        ~View() { p.set_view(nullptr, nullptr); }
    } view{*this};
    const auto* begin = reinterpret_cast<const unsigned char*>(text_);
    // Without a text both ends are null, which spares any arithmetic on a null pointer.
    set_view(begin, text_ ? begin + size_ : nullptr);
    return yparse(defs, globals, declare);
}

int NCConditionParser::nextchar() {
    // Every byte of the text is read, NUL and 0xFF included; only the end ends it.
    if (!text_ || pos_ >= size_) {
        // The end also rewinds, so a call after the -1 starts again at the first byte.
        pos_ = 0;
        return -1;
    }
    return static_cast<unsigned char>(text_[pos_++]);
}

void NCConditionParser::error(const char* text) {
    // Position and text are fixed at the moment of the call, and a later error replaces an earlier
    // one.
    last_error_ = DataUnit::printf("Line %ld, Column %ld: %s\n", line(), column(), text);
}

long NCConditionParser::live() {
    return g_parsers;
}

// ---- NCEActionTemplate

long NCEActionTemplate::id_counter = 32767;

Debug nce_at_trace("nce_at_trace", 0, stdout);
Debug nce_at_info("nce_at_info", 0, stderr);
Debug nce_at_debug("nce_at_debug", 0, stderr);
Debug nce_at_error("nce_at_error", 0, stderr);

// An empty type, which tests as false; it can be passed as the result of a template that has none.
const Asn1Type nc_no_type;

bool nc_copy_types(const Asn1TypeArray& from, Asn1TypeArray& to) {
    if (!to.alloc(from.size)) return false;
    for (uint32_t i = 0; i < from.size; ++i) to[i] = from[i];
    return true;
}

NCEActionTemplate::NCEActionTemplate(const DataUnit& name, const Asn1TypeArray& args,
                                     const Asn1Type& result)
    : name_(name.copy()), result_(result) {
    ++g_templates;
    // The copy has bytes of its own: the caller's name keeps its case.
    for (unsigned long i = 0; i < name_.size(); ++i)
        name_[i] = static_cast<unsigned char>(std::tolower(name_[i]));
    if (!nc_copy_types(args, args_)) {
        leave_error(new ResourceLimX);
        return;
    }
    // The counter is raised before use, so starting from 32767 the first id is 32768. A template
    // whose argument types could not be copied takes no id.
    id_ = ++id_counter;
    // The entry is written last and replaces one of the same name, so the latest template is the
    // one found.
    TemplateTable* t = table();
    if (!t) {
        leave_error(new ResourceLimX);
        return;
    }
    (*t)[lower_key(name_)] = this;
}

NCEActionTemplate::~NCEActionTemplate() {
    if (g_table) {
        auto it = g_table->find(lower_key(name_));
        // The entry may belong to a later template of the same name; comparing the pointer keeps
        // that one findable when the earlier one goes.
        if (it != g_table->end() && it->second == this) g_table->erase(it);
    }
    --g_templates;
}

bool NCEActionTemplate::changeArgs(const Asn1TypeArray& args) {
    // The copy is made aside first, so a failure leaves args_ and the change count as they were.
    Asn1TypeArray fresh;
    if (!nc_copy_types(args, fresh)) {
        leave_error(new ResourceLimX);
        return true;
    }
    args_ = fresh;
    ++changes_;
    return true;
}

NCEActionTemplate* NCEActionTemplate::find(const DataUnit& name) {
    if (!g_table) return nullptr;
    auto it = g_table->find(lower_key(name));
    return it == g_table->end() ? nullptr : it->second;
}

long NCEActionTemplate::live() {
    return g_templates;
}

// Leaves tmpl untouched when the name is unknown, so the caller has to test the returned 0 or 1.
char NCEActionTemplate::findTemplate(const DataUnit& name, NCEActionTemplate*& tmpl) {
    if (!g_table) return 0;
    NCEActionTemplate* t = find(name);
    if (!t) return 0;
    tmpl = t;
    return 1;
}

char NCEActionTemplate::changeResult(const Asn1Type& result) {
    result_ = result;
    return 1;
}

std::string NCEActionTemplate::text() const {
    std::string out = "NCEActionTemplate name:";
    if (name_.size()) out.append(nce_detail::chars(name_), name_.size());
    out += "\n";
    char buf[1024];
    // Makes the buffer a valid empty string in case format_type throws before writing anything;
    // the description is then printed without a type.
    buf[0] = '\0';
    char* p = buf;
    unsigned long room = sizeof buf;
    try {
        result_.format_type(p, room, 4, EXPLICIT_TAGGING, DataUnit(), 0);
    } catch (ExceptionType* e) {
        delete e;
    }
    // Ends the string inside the buffer whatever the formatter did, so at most 1023 characters are
    // appended.
    buf[sizeof buf - 1] = '\0';
    out += "NCEActionTemplate result type: ";
    out += buf;
    out += "\n";
    return out;
}

void NCEActionTemplate::print(FILE* f) const {
    std::fputs(text().c_str(), f);
}

void NCEActionTemplate::print(Debug& d) const {
    // The text goes through "%s" because a percent sign in a name must not be read as a format. It
    // is not built at all when the category is off.
    if (d.is_on()) d.print("%s", text().c_str());
}

void NCEActionTemplate::dumpTemplate(void* tmpl, FILE* out) {
    if (tmpl) static_cast<NCEActionTemplate*>(tmpl)->print(out);
}

// The message appears only if no table was ever made; a table emptied again prints nothing. The
// order of the templates is that of the hash table, hence unspecified.
void NCEActionTemplate::dumpTemplates(FILE* out) {
    if (!g_table) {
        std::fputs("No Action Templates\n", out);
        return;
    }
    for (const auto& [k, t] : *g_table) dumpTemplate(t, out);
}

// Tells only equal (0) from different (1), ignoring case; it gives no order and cannot serve for
// sorting.
int NCEActionTemplate::action_cmp(void* a, void* b) {
    const DataUnit* x = static_cast<const DataUnit*>(a);
    const DataUnit* y = static_cast<const DataUnit*>(b);
    return lower_key(*x) == lower_key(*y) ? 0 : 1;
}
