// Statistics records: a named set of counters that a server keeps and that the debug
// port's "stats" and "perf" commands read, set and clear.
//
//   static const PstatTmpl kTable[] = {{"rx", "Messages received", 0},
//                                      {"tx", "Messages sent", 1}};
//   Pstatistic stats("assoc", "Association counters", kTable, 2);
//   stats.counter(0)++;
#pragma once

#include <atomic>
#include <memory>

#include "pmi/DataUnit.h"

// One counter of a statistics record.
struct PstatTmpl {
    const char* name;        // the counter's name
    const char* descr;       // its description
    unsigned long position;  // its place among the record's counters
};

class Pstatistic {
  public:
    // The table is not copied and must outlive the record. A record without a table
    // (null or count 0) has no counters.
    Pstatistic(const char* name, const char* title, const PstatTmpl* table, unsigned long count);
    virtual ~Pstatistic();

    Pstatistic(const Pstatistic&) = delete;
    Pstatistic& operator=(const Pstatistic&) = delete;

    // The record's name and title; 0 when it has no counter table.
    virtual char info(char*& name, char*& title);
    // Value and description of the counter of that name (exact comparison); 0 when
    // there is none.
    virtual char getvalue(char* name, unsigned long& value, char*& descr);
    // Sets the counter of that name; 0 when there is none or no table.
    virtual char setvalue(char* name, unsigned long value);
    // Replaces values with one unsigned long per counter in table order; returns the table
    // and the number of counters; 0 when the record has no counters.
    virtual char getallvalues(DataUnit& values, PstatTmpl*& table, unsigned long& count);
    // Sets every counter to 0; returns 1.
    virtual char clearallvalues();

    // The counter at that position (positions beyond the table's are an error).
    std::atomic<unsigned long>& counter(unsigned long position);
    // All of them, one array in position order: a path that bumps them many times a
    // request finds them once.
    std::atomic<unsigned long>* counters() { return values_.get(); }

  protected:
    const char* name_;
    const char* title_;
    const PstatTmpl* table_;
    unsigned long count_;
    unsigned long slots_;
    std::unique_ptr<std::atomic<unsigned long>[]> values_;
};
