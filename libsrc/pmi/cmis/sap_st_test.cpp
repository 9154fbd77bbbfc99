// The in-process SAP tests again over the single-threaded library, whose SAPs keep their
// tables and request queues without locks (the tests that start threads are left out).
#include "sap_test.cpp"
