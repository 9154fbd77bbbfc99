// The object classes of X.721 as the server composes them, entered into the metadata
// repository cache under X721_DOCUMENT_NAME: top, system, discriminator,
// eventForwardingDiscriminator and log, with the packages of theirs that the start-up
// registration of X.721 (DmiReg.h) does not file: topPackage, packagesPackage,
// allomorphicPackage, systemPackage, administrativeStatePackage,
// supportedFeaturesPackage and externalScheduler. Each class has its mandatory and its
// conditional packages as the standard's GDMO text has them.
//
//   if (!x721_enter_classes()) ...      // the reason is the current exception
//   ObjMethMOC::compose_oc(my_class_derived_from_top, impl);
//
// Entries already in the cache are kept as they are. The attributes of the packages of
// top and system that the cache does not hold yet are entered with their X.721 syntaxes,
// so that classes derived from top compose whether or not the registration has run; the
// other classes need the registration's packages and attributes. Single-threaded.
#pragma once

// The classes, each once; true when done, false with the reason as the current exception.
bool x721_enter_classes();

// Leaves the class of that label out of x721_enter_classes from now on: a process that
// fetches the class from the metadata repository server (its object server's link) says
// so before its start-up.
void x721_leave_out(const char* label);
