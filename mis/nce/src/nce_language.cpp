// The condition-language front end: parsers over expression texts and action templates.
#include "nce/NceLanguage.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "pmi/PMIException.h"

namespace {

long g_parsers = 0;
long g_templates = 0;

// Records e as the current error of the calling frame unless one is there.
void leave_error(ExceptionType* e) {
    // Takes ownership of e: it is either handed to the calling frame or deleted here. The earlier
    // error wins, so the first cause is the one the caller sees.
    PMIException* top = PMIException::top();
    if (static_cast<ExceptionValue>(*top) != NoException)
        delete e;
    else
        top->set(e);
}

using TemplateTable = std::unordered_map<std::string, NCEActionTemplate*>;
// Never freed, so a template destroyed while the process shuts down can still look itself up.
TemplateTable* g_table = nullptr;

// The table, made on first use; null when it cannot be made.
TemplateTable* table() {
    if (!g_table) g_table = new (std::nothrow) TemplateTable;
    return g_table;
}

// The cast to unsigned char matters because tolower is undefined for negative values, which a byte
// above 127 could become. "GetState" and "getstate" share one key.
std::string lower_key(const DataUnit& name) {
    std::string k;
    k.reserve(name.size());
    for (unsigned long i = 0; i < name.size(); ++i)
        k += static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return k;
}

}  // namespace

// ---- NCConditionParser

NCConditionParser::NCConditionParser(const DataUnit& text) {
    ++g_parsers;
    size_ = text.size();
    // The extra byte holds the NUL and is not counted in size_; an empty text still gets a buffer
    // of one byte.
    text_ = new char[size_ + 1];
    if (size_) std::memcpy(text_, static_cast<const unsigned char*>(text), size_);
    text_[size_] = '\0';
}

NCConditionParser::NCConditionParser(const DataUnit& text, const Asn1Value& attribute) {
    ++g_parsers;
    // Stays false for an empty or constructed attribute, a refused retag and a thrown error, so
    // all four end in the same branch below.
    bool ok = false;
    // Only a primitive value becomes an identifier by a change of tag.
    try {
        if (attribute && !attribute.constructed()) {
            // The retag works on a copy, so the caller's attribute keeps its tag.
            Asn1Value a = attribute.copy();
            ok = a.retag(TAG_OID);
            if (ok) attribute_ = a;
        }
    } catch (ExceptionType* e) {
        delete e;
        ok = false;
    }
    if (!ok) {
        leave_error(new ResourceLimX);
        // text_ is still null and size_ 0, so text() gives "".
        return;
    }
    size_ = text.size();
    text_ = new char[size_ + 1];
    if (size_) std::memcpy(text_, static_cast<const unsigned char*>(text), size_);
    text_[size_] = '\0';
}

NCConditionParser::~NCConditionParser() {
    delete[] text_;
    --g_parsers;
}

long NCConditionParser::live() {
    return g_parsers;
}

// ---- NCEActionTemplate

long NCEActionTemplate::id_counter = 0;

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
    // Ids start at 1, so 0 marks a template whose argument types could not be copied.
    id_ = ++id_counter;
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
        // The entry may belong to a successor: if A and then B register as "get", destroying A
        // must leave B in place.
        if (it != g_table->end() && it->second == this) g_table->erase(it);
    }
    --g_templates;
}

bool NCEActionTemplate::changeArgs(const Asn1TypeArray& args) {
    // Copying into a fresh array first keeps the old argument types whole if the copy fails.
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
    // The table does not own its templates, so the pointer is valid only while its creator keeps
    // the template alive.
    return it == g_table->end() ? nullptr : it->second;
}

long NCEActionTemplate::live() {
    return g_templates;
}
