// Statistics records (Pstatistic): named counters kept by a server's subsystems.
#include <cstring>

#include "pmi/Pstatistic.h"
#include "pmi/VXAssert.h"

Pstatistic::Pstatistic(const char* name, const char* title, const PstatTmpl* table,
                       unsigned long count)
    : name_(name ? name : ""),
      title_(title ? title : ""),
      table_(count ? table : nullptr),
      count_(table ? count : 0),
      slots_(0) {
    for (unsigned long i = 0; i < count_; ++i)
        if (table_[i].position + 1 > slots_) slots_ = table_[i].position + 1;
    values_.reset(new std::atomic<unsigned long>[slots_ ? slots_ : 1]);
    for (unsigned long i = 0; i < slots_; ++i) values_[i].store(0);
}

Pstatistic::~Pstatistic() {}

std::atomic<unsigned long>& Pstatistic::counter(unsigned long position) {
    VX_ASSERT(position < slots_);
    return values_[position];
}

char Pstatistic::info(char*& name, char*& title) {
    if (!table_) return 0;
    name = const_cast<char*>(name_);
    title = const_cast<char*>(title_);
    return 1;
}

char Pstatistic::getvalue(char* name, unsigned long& value, char*& descr) {
    if (!name) return 0;
    for (unsigned long i = 0; i < count_; ++i)
        if (table_[i].name && std::strcmp(table_[i].name, name) == 0) {
            value = values_[table_[i].position].load();
            descr = const_cast<char*>(table_[i].descr);
            return 1;
        }
    return 0;
}

char Pstatistic::setvalue(char* name, unsigned long value) {
    if (!name || !table_) return 0;
    for (unsigned long i = 0; i < count_; ++i)
        if (table_[i].name && std::strcmp(table_[i].name, name) == 0) {
            values_[table_[i].position].store(value);
            return 1;
        }
    return 0;
}

char Pstatistic::getallvalues(DataUnit& values, PstatTmpl*& table, unsigned long& count) {
    if (count_ == 0) return 0;
    DataUnit out(count_ * sizeof(unsigned long), 0);
    for (unsigned long i = 0; i < count_; ++i) {
        unsigned long v = values_[table_[i].position].load();
        out.copyin(reinterpret_cast<const unsigned char*>(&v), i * sizeof v, sizeof v);
    }
    values = out;
    table = const_cast<PstatTmpl*>(table_);
    count = count_;
    return 1;
}

char Pstatistic::clearallvalues() {
    for (unsigned long i = 0; i < slots_; ++i) values_[i].store(0);
    return 1;
}
