// The annotation database (document "VX Annotation"): the database class, whose action
// setAnnotation creates the annotation of an identifier below the database (M-CREATE) or
// changes the existing one (M-SET) through requests the server sends itself, and the
// annotation class composed from the repository. The client functions build and send a
// setAnnotation request.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pmi/Asn1Value.h"
#include "pmi/Callback.h"

#define OID_ANNO_annotationOCOid "1.3.6.1.4.1.32473.2.2.2.6.3.1"
#define OID_ANNO_annotationDatabaseOCOid "1.3.6.1.4.1.32473.2.2.2.6.3.2"
#define OID_ANNO_annotationNbOid "1.3.6.1.4.1.32473.2.2.2.6.6.1"
#define OID_ANNO_annotationDatabaseNbOid "1.3.6.1.4.1.32473.2.2.2.6.6.2"
#define OID_ANNO_annotationIDOid "1.3.6.1.4.1.32473.2.2.2.6.7.1"
#define OID_ANNO_annotationDatabaseIDOid "1.3.6.1.4.1.32473.2.2.2.6.7.2"
#define OID_ANNO_annotationDatabaseMetaActionSectyOid "1.3.6.1.4.1.32473.2.2.2.6.11.1"
#define OID_ANNO_annotationDatabaseMetaAttrSectyOid "1.3.6.1.4.1.32473.2.2.2.6.12.1"
#define OID_ANNO_annotationDatabaseMetaImplSectyOid "1.3.6.1.4.1.32473.2.2.2.6.13.1"

// The start-up step (level 9). False stops the server's start-up.
bool annoreg_conf(void*);

// setAnnotations waiting for a reply of their own requests (tests).
size_t anno_pending();

// Client functions; each answers false with the error current when a step fails.
// An empty [12] list.
bool annotationModificationList(Asn1Value& list);
// Appends SEQUENCE { [2] operator (left out when empty), attribute, value } to the list.
bool addAnnotationModification(const Asn1Value& modify_operator, const Asn1Value& attribute_id,
                               const Asn1Value& attribute_value, Asn1Value& list);
// SEQUENCE { managed object, annotation type }
bool annotationId(const Asn1Value& managed_object, const Asn1Value& annotation_type, Asn1Value& id);
// Sends setAnnotation to the database instance.
bool doSetAnnotation(const Asn1Value& database, const Asn1Value& oc, const Asn1Value& id, const Asn1Value& mod_list,
                     const Callback& cb, int32_t& op_id);
