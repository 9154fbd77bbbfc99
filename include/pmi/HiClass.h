// Attribute descriptions of the high-level object API: the shared description of a
// managed-object class on a platform (HiClass), one modification of a multi-object
// M-SET (AttrModifier) and one entry of an image's attribute table (AttrTracker).
#pragma once

#include "pmi/Queue.h"
#include "pmi/Syntax.h"

class HiClassData;
class ImageData;

class HiClass : public HiHandle<HiClassData> {
  public:
    HiClass() {}
    // The class's description, shared by every HiClass of the same key: the platform's
    // full name of a plain name (letters, digits, "_"), any other text unchanged.
    HiClass(const DataUnit& cls, Platform& p);
    // Fills the image's attribute table once; InvalidX 75 on an empty handle.
    void load_attr_info(ImageData* image);
    DataUnit name() const;
};

class HiClassData : public HiBody {
  public:
    // Takes the table's reference and registers itself under its name.
    HiClassData(const DataUnit& name, Platform& p);
    virtual void load_attr_info(ImageData* image) = 0;
    ~HiClassData() override;
    DataUnit name() const { return name_; }

    Platform platform;
    DataUnitArray info1, info2;

  private:
    DataUnit name_;
};

// The class table: one body per key for the process; emptied by the library clean-up.
size_t hiclass_table_size();
void hiclass_table_clear();

// Bodies of classes come from the implementation.
typedef HiClassData* (*HiClassMaker)(const DataUnit& key, Platform& p);
void hi_set_class_maker(HiClassMaker m);

class AttrModifier : public QueueElem {
  public:
    char set_name(const DataUnit& name);
    char set_error(const DataUnit& error);
    char set_operator(const DataUnit& op);
    char set_value(Morf& value);
    const DataUnit get_name() const { return name; }
    const DataUnit get_operator() const;
    const Morf get_value() const { return value; }
    const DataUnit get_error() const { return error; }

    unsigned long error_flag = 0;
    DataUnit name;
    int op = 0;  // 0 replace, 1 add, 2 remove, 3 set to default
    Morf value;
    DataUnit error;
};
VX_DECLARE_QUEUE(AttrModifier);

class AttrTracker : public QueueElem {
  public:
    explicit AttrTracker(const DataUnit& n) : name(n.copy()) {}
    // IGNORE 0, REPLACE 1, INCLUDE 2, EXCLUDE 3, DEFAULT 4; any other text: false.
    char set_op(const DataUnit& op);

    DataUnit name;
    Morf value;
    Morf pending;
    DataUnit last_error;
    int operation = 0;
    int existence = 1;  // 0 NO, 1 MAYBE, 2 YES
    int trackmode = 1;  // 0 IGNORE, 1 SNAP, 2 POLL, 3 TRACK
    char changed = 1;
};
VX_DECLARE_QUEUE(AttrTracker);
