// The descriptor tables and rows of the NM-Forum library module.
// Labels and OIDs in table order; the attribute rows give each syntax (S1 to S32) and rules.
#include "forum_rows.h"

// Static data that describes a CMIP-style object model, with no code of its own: labels are mapped
// to OIDs here, then attributes, name bindings and object classes are listed by label. A label is
// the link between tables, so its spelling must agree wherever it appears. The two row tables
// carry no label of their own and line up by index with the attribute and name binding lists,
// which makes order part of the data. The OID, attribute, binding and class lists end in a null
// entry, while the syntax and row tables have no end mark and depend on a valid index.
const OIDDesc Forum_oids[] = {{"toID", "1.2.124.360501.1.143"},
                              {"toInteger", "1.2.124.360501.1.144"},
                              {"toMultiValued", "1.2.124.360501.1.145"},
                              {"toOrdering", "1.2.124.360501.1.146"},
                              {"toSubstring", "1.2.124.360501.1.147"},
                              {"contactDetails", "1.2.124.360501.1.23"},
                              {"contactID", "1.2.124.360501.1.24"},
                              {"contactNames", "1.2.124.360501.1.25"},
                              {"contactType", "1.2.124.360501.1.26"},
                              {"electronicMailAddress", "1.2.124.360501.1.34"},
                              {"facsimileTelephoneNumber", "1.2.124.360501.1.46"},
                              {"locationName", "1.2.124.360501.1.65"},
                              {"telephoneNumber", "1.2.124.360501.1.142"},
                              {"typeText", "1.2.124.360501.1.157"},
                              {"userLabels", "1.2.124.360501.1.160"},
                              {"customerID", "1.2.124.360501.1.30"},
                              {"customerType", "1.2.124.360501.1.32"},
                              {"networkNames", "1.2.124.360501.1.91"},
                              {"serviceNames", "1.2.124.360501.1.134"},
                              {"manufacturerID", "1.2.124.360501.1.79"},
                              {"networkID", "1.2.124.360501.1.90"},
                              {"providerID", "1.2.124.360501.1.117"},
                              {"providerType", "1.2.124.360501.1.120"},
                              {"providerName", "1.2.124.360501.1.118"},
                              {"serviceID", "1.2.124.360501.1.133"},
                              {"serviceType", "1.2.124.360501.1.135"},
                              {"clientNames", "1.2.124.360501.1.15"},
                              {"vendorID", "1.2.124.360501.1.161"},
                              {"upperTesterID", "1.2.124.360501.1.158"},
                              {"geographicCoordinates", "1.2.124.360501.1.50"},
                              {"locationID", "1.2.124.360501.1.64"},
                              {"locationDetails", "1.2.124.360501.1.63"},
                              {"locationType", "1.2.124.360501.1.67"},
                              {"postalAddress", "1.2.124.360501.1.110"},
                              {"administrativeState", "1.2.124.360501.1.3"},
                              {"operationalState", "1.2.124.360501.1.106"},
                              {"systemID", "1.2.124.360501.1.141"},
                              {"destinationAddress", "1.2.124.360501.1.33"},
                              {"sieveConstruct", "1.2.124.360501.1.136"},
                              {"sieveID", "1.2.124.360501.1.137"},
                              {"sourceObjectClass", "1.2.124.360501.1.139"},
                              {"sourceObjectInstance", "1.2.124.360501.1.140"},
                              {"eventType", "1.2.124.360501.1.40"},
                              {"logID", "1.2.124.360501.1.69"},
                              {"maxLogSize", "1.2.124.360501.1.84"},
                              {"capacityAlarmThreshold", "1.2.124.360501.1.7"},
                              {"logFullAction", "1.2.124.360501.1.68"},
                              {"timeOfLastEntry", "1.2.124.360501.1.149"},
                              {"eventTime", "1.2.124.360501.1.41"},
                              {"eventRecordID", "1.2.124.360501.1.39"},
                              {"addedValues", "1.2.124.360501.1.2"},
                              {"changedAttributes", "1.2.124.360501.1.8"},
                              {"newInstance", "1.2.124.360501.1.92"},
                              {"toTrigger", "1.2.124.360501.6.0"},
                              {"upperTesterCommand", "1.2.124.360501.6.1"},
                              {"forumTestObject_nb_1", "1.2.124.360501.4.41"},
                              {"forumTestObject_nb_2", "1.2.124.360501.4.42"},
                              {"contact_nb_1", "1.2.124.360501.4.18"},
                              {"contact_nb_2", "1.2.124.360501.4.19"},
                              {"contact_nb_3", "1.2.124.360501.4.20"},
                              {"contact_nb_4", "1.2.124.360501.4.21"},
                              {"contact_nb_5", "1.2.124.360501.4.22"},
                              {"contact_nb_6", "1.2.124.360501.4.23"},
                              {"contact_nb_7", "1.2.124.360501.4.24"},
                              {"customer_nb_1", "1.2.124.360501.4.25"},
                              {"customer_nb_2", "1.2.124.360501.4.26"},
                              {"customer_nb_3", "1.2.124.360501.4.27"},
                              {"customer_nb_4", "1.2.124.360501.4.28"},
                              {"manufacturer_nb_1", "1.2.124.360501.4.53"},
                              {"manufacturer_nb_2", "1.2.124.360501.4.54"},
                              {"network_nb_1", "1.2.124.360501.4.55"},
                              {"network_nb_2", "1.2.124.360501.4.56"},
                              {"network_nb_3", "1.2.124.360501.4.57"},
                              {"network_nb_4", "1.2.124.360501.4.58"},
                              {"provider_nb_1", "1.2.124.360501.4.61"},
                              {"provider_nb_2", "1.2.124.360501.4.62"},
                              {"provider_nb_3", "1.2.124.360501.4.63"},
                              {"provider_nb_4", "1.2.124.360501.4.64"},
                              {"service_nb_1", "1.2.124.360501.4.67"},
                              {"service_nb_2", "1.2.124.360501.4.68"},
                              {"service_nb_3", "1.2.124.360501.4.69"},
                              {"service_nb_4", "1.2.124.360501.4.70"},
                              {"service_nb_5", "1.2.124.360501.4.71"},
                              {"service_nb_6", "1.2.124.360501.4.72"},
                              {"vendor_nb_1", "1.2.124.360501.4.75"},
                              {"vendor_nb_2", "1.2.124.360501.4.76"},
                              {"vendor_nb_3", "1.2.124.360501.4.77"},
                              {"vendor_nb_4", "1.2.124.360501.4.78"},
                              {"upperTester_nb_1", "1.2.124.360501.4.74"},
                              {"location_nb_1", "1.2.124.360501.4.49"},
                              {"location_nb_2", "1.2.124.360501.4.50"},
                              {"location_nb_3", "1.2.124.360501.4.51"},
                              {"eventReportingSieve_nb_1", "1.2.124.360501.4.37"},
                              {"eventLog_nb_1", "1.2.124.360501.4.36"},
                              {"addValueEventRecord_nb_1", "1.2.124.360501.4.0"},
                              {"attributeChangeEventRecord_nb_1", "1.2.124.360501.4.3"},
                              {"deenrolObjectEventRecord_nb_1", "1.2.124.360501.4.29"},
                              {"enrolObjectEventRecord_nb_1", "1.2.124.360501.4.30"},
                              {"reenrolObjectEventRecord_nb_1", "1.2.124.360501.4.65"},
                              {"forumTestObject", "1.2.124.360501.3.17"},
                              {"contact", "1.2.124.360501.3.8"},
                              {"customer", "1.2.124.360501.3.9"},
                              {"manufacturer", "1.2.124.360501.3.22"},
                              {"network", "1.2.124.360501.3.23"},
                              {"provider", "1.2.124.360501.3.25"},
                              {"vendor", "1.2.124.360501.3.34"},
                              {"service", "1.2.124.360501.3.29"},
                              {"upperTester", "1.2.124.360501.3.33"},
                              {"location", "1.2.124.360501.3.20"},
                              {"sieve", "1.2.124.360501.3.30"},
                              {"eventReportingSieve", "1.2.124.360501.3.15"},
                              {"eventLog", "1.2.124.360501.3.13"},
                              {"eventRecord", "1.2.124.360501.3.14"},
                              {"addValueEventRecord", "1.2.124.360501.3.0"},
                              {"attributeChangeEventRecord", "1.2.124.360501.3.3"},
                              {"deenrolObjectEventRecord", "1.2.124.360501.3.10"},
                              {"enrolObjectEventRecord", "1.2.124.360501.3.11"},
                              {"reenrolObjectEventRecord", "1.2.124.360501.3.26"},
                              {nullptr, nullptr}};

// Position matters here: entry i belongs with forum_attr_rows[i], which holds its syntax and
// matching rules but no label to check against. For example, contactID is at index 6, and row 6 is
// {1, F_EQUALITY | F_SUBSTRINGS}, so it gets syntax S1 with equality and substring matching. There
// are 53 labels before the null entry and 53 rows, so an attribute must be added, moved or removed
// at the same index in both tables. A slip in one gives each later attribute its neighbour's
// syntax without a compile error. The labels also run in the same order as the first 53 OID
// entries.
const AttrDesc Forum_attrs[] = {{"toID"},
                                {"toInteger"},
                                {"toMultiValued"},
                                {"toOrdering"},
                                {"toSubstring"},
                                {"contactDetails"},
                                {"contactID"},
                                {"contactNames"},
                                {"contactType"},
                                {"electronicMailAddress"},
                                {"facsimileTelephoneNumber"},
                                {"locationName"},
                                {"telephoneNumber"},
                                {"typeText"},
                                {"userLabels"},
                                {"customerID"},
                                {"customerType"},
                                {"networkNames"},
                                {"serviceNames"},
                                {"manufacturerID"},
                                {"networkID"},
                                {"providerID"},
                                {"providerType"},
                                {"providerName"},
                                {"serviceID"},
                                {"serviceType"},
                                {"clientNames"},
                                {"vendorID"},
                                {"upperTesterID"},
                                {"geographicCoordinates"},
                                {"locationID"},
                                {"locationDetails"},
                                {"locationType"},
                                {"postalAddress"},
                                {"administrativeState"},
                                {"operationalState"},
                                {"systemID"},
                                {"destinationAddress"},
                                {"sieveConstruct"},
                                {"sieveID"},
                                {"sourceObjectClass"},
                                {"sourceObjectInstance"},
                                {"eventType"},
                                {"logID"},
                                {"maxLogSize"},
                                {"capacityAlarmThreshold"},
                                {"logFullAction"},
                                {"timeOfLastEntry"},
                                {"eventTime"},
                                {"eventRecordID"},
                                {"addedValues"},
                                {"changedAttributes"},
                                {"newInstance"},
                                {nullptr}};

// Entry i belongs with forum_nb_rows[i], and the 40 labels before the null entry match its 40
// rows. The number at the end of a label is not an index. service_nb_5 follows service_nb_3
// directly and sits at index 24, where the row places service under vendor. The OID table also
// holds forumTestObject_nb_1, forumTestObject_nb_2, service_nb_4 and service_nb_6, which have no
// entry here, so neither OID positions nor label numbers can be used to find a row. Adding one of
// them means inserting a label here and a row at the same index.
const NBDesc Forum_nbs[] = {{"contact_nb_1"},
                            {"contact_nb_2"},
                            {"contact_nb_3"},
                            {"contact_nb_4"},
                            {"contact_nb_5"},
                            {"contact_nb_6"},
                            {"contact_nb_7"},
                            {"customer_nb_1"},
                            {"customer_nb_2"},
                            {"customer_nb_3"},
                            {"customer_nb_4"},
                            {"manufacturer_nb_1"},
                            {"manufacturer_nb_2"},
                            {"network_nb_1"},
                            {"network_nb_2"},
                            {"network_nb_3"},
                            {"network_nb_4"},
                            {"provider_nb_1"},
                            {"provider_nb_2"},
                            {"provider_nb_3"},
                            {"provider_nb_4"},
                            {"service_nb_1"},
                            {"service_nb_2"},
                            {"service_nb_3"},
                            {"service_nb_5"},
                            {"vendor_nb_1"},
                            {"vendor_nb_2"},
                            {"vendor_nb_3"},
                            {"vendor_nb_4"},
                            {"upperTester_nb_1"},
                            {"location_nb_1"},
                            {"location_nb_2"},
                            {"location_nb_3"},
                            {"eventReportingSieve_nb_1"},
                            {"eventLog_nb_1"},
                            {"addValueEventRecord_nb_1"},
                            {"attributeChangeEventRecord_nb_1"},
                            {"deenrolObjectEventRecord_nb_1"},
                            {"enrolObjectEventRecord_nb_1"},
                            {"reenrolObjectEventRecord_nb_1"},
                            {nullptr}};

// Unlike the attributes and name bindings, classes have no companion row table here, so a label
// and its OID entry are all that this data says about one. The 19 labels run in the same order as
// the class entries that close the OID table. forumTestObject, sieve and eventRecord are listed
// although no row of forum_nb_rows names them as superior or subordinate. In the other direction,
// root and agentCME appear there as superiors but are not classes of this table, so a check of
// superiors against this list alone would reject valid rows.
const OCDesc Forum_classes[] = {{"forumTestObject"},
                                {"contact"},
                                {"customer"},
                                {"manufacturer"},
                                {"network"},
                                {"provider"},
                                {"vendor"},
                                {"service"},
                                {"upperTester"},
                                {"location"},
                                {"sieve"},
                                {"eventReportingSieve"},
                                {"eventLog"},
                                {"eventRecord"},
                                {"addValueEventRecord"},
                                {"attributeChangeEventRecord"},
                                {"deenrolObjectEventRecord"},
                                {"enrolObjectEventRecord"},
                                {"reenrolObjectEventRecord"},
                                {nullptr}};

// ASN.1 text indexed directly by ForumAttrRow::syntax. The null at index 0 makes S1 land on index
// 1, so syntax 0 has no text. Long entries are adjacent literals that the compiler joins; a comma
// lost between entries would merge two syntaxes and shift all later ones. Tags UNIVERSAL 19, 22
// and 24 are PrintableString, IA5String and GeneralizedTime. Entries are shared: S13 serves seven
// attributes, among them customerID and systemID, so changing it changes them all. S24 to S26 are
// bare type names that need their defining module. The extern declarations in the header give
// these const arrays external linkage.
const char* const forum_syntaxes[] = {
    nullptr,
    /* S1 */ "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))",
    /* S2 */ "INTEGER (0..2147483647)",
    /* S3 */ "SET OF BOOLEAN",
    /* S4 */ "OCTET STRING (SIZE(0..32))",
    /* S5 */ "[UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..128))",
    /* S6 */
    "SET OF CHOICE { null NULL, classAndInstance SEQUENCE { managedObjectClass CHOICE { globalForm "
    "[0] IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }, managedObjectInstance "
    "CHOICE { distinguishedName [2] IMPLICIT SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, ANY "
    "}, nonSpecificForm [3] IMPLICIT OCTET STRING, localDistinguishedName [4] IMPLICIT SEQUENCE OF "
    "SET OF SEQUENCE { OBJECT IDENTIFIER, ANY } } }}",
    /* S7 */
    "BIT STRING { other (0), contacts-for-equipment-related-activities (1), "
    "contacts-for-location-related-activities (2), contacts-for-circuit-related-activities (3), "
    "contacts-for-provider-related-activities (4), contacts-for-service-related-activities (5), "
    "contacts-for-facility-related-activities (6), contacts-for-customer-related-activities (7), "
    "contacts-for-vendor-related-activities (8), contacts-for-manufacturer-related-activities (9), "
    "contacts-for-software-related-activities (10), contacts-for-function-related-activities (11)}",
    /* S8 */ "SET OF [UNIVERSAL 22] IMPLICIT OCTET STRING (SIZE(0..64))",
    /* S9 */ "SET OF [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..32))",
    /* S10 */
    "CHOICE { null NULL, classAndInstance SEQUENCE { managedObjectClass CHOICE { globalForm [0] "
    "IMPLICIT OBJECT IDENTIFIER, localForm [1] IMPLICIT INTEGER }, managedObjectInstance CHOICE { "
    "distinguishedName [2] IMPLICIT SEQUENCE OF SET OF SEQUENCE { OBJECT IDENTIFIER, ANY }, "
    "nonSpecificForm [3] IMPLICIT OCTET STRING, localDistinguishedName [4] IMPLICIT SEQUENCE OF "
    "SET OF SEQUENCE { OBJECT IDENTIFIER, ANY } } }}",
    /* S11 */ "[UNIVERSAL 22] IMPLICIT OCTET STRING (SIZE(0..32))",
    /* S12 */ "SET OF [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64))",
    /* S13 */
    "CHOICE { nonRootNameBinding [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..64)), "
    "rootNameBinding1 OBJECT IDENTIFIER, rootNameBinding2 Information-Framework.DistinguishedName}",
    /* S14 */ "SET OF INTEGER (0..255)",
    /* S15 */
    "INTEGER { other (0), nationalCarrier (1), ptt (2), internationalCarrier (3), "
    "interExchangeCarrier (4), localExchangeCarrier (5), specializedCarrier (6)}(0..255)",
    /* S16 */
    "SET OF INTEGER { other (0), publicSwitchedVoice (1), publicSwitchedData (2), "
    "privateSwitchedVoice (3), privateSwitchedData (4), privateDedicatedVoice (5), "
    "privateDedicatedData (6), publicPacket (7), privatePacket (8)}(0..255)",
    /* S17 */
    "SEQUENCE { coordinatesType INTEGER { v-h-Coordinates (0), latitude-longitude (1), npa-nxx "
    "(2), country-city (3) }, coordinates [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..20))}",
    /* S18 */ "CHOICE { unknown NULL, details [UNIVERSAL 19] IMPLICIT OCTET STRING (SIZE(0..128))}",
    /* S19 */ "INTEGER { other (0), customer (1), provider (2)}(0..255)",
    /* S20 */
    "SEQUENCE SIZE(1..6) OF CHOICE { T61String (SIZE(1..30)), [UNIVERSAL 19] IMPLICIT OCTET STRING "
    "(SIZE(1..30))}",
    /* S21 */ "ENUMERATED { locked (0), unlocked (1), shuttingDown (2)}",
    /* S22 */ "ENUMERATED { disabled (0), enabled (1), active (2), busy (3)}",
    /* S23 */
    "SEQUENCE { pSelector [0] OCTET STRING OPTIONAL, sSelector [1] OCTET STRING OPTIONAL, "
    "tSelector [2] OCTET STRING OPTIONAL, nAddresses [3] SET OF OCTET STRING }",
    /* S24 */ "CMISFilter",
    /* S25 */ "ObjectClass",
    /* S26 */ "ObjectInstance",
    /* S27 */ "OBJECT IDENTIFIER",
    /* S28 */ "SET OF INTEGER(1..100)",
    /* S29 */ "ENUMERATED { wrap (0), flush (1), halt (2)}",
    /* S30 */ "[UNIVERSAL 24] IMPLICIT OCTET STRING",
    /* S31 */
    "SET OF SEQUENCE { attributeID CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, localForm "
    "[1] IMPLICIT INTEGER }, newAttributeValue ANY DEFINED BY attributeID}",
    /* S32 */
    "SET OF SEQUENCE { attributeID [0] CHOICE { globalForm [0] IMPLICIT OBJECT IDENTIFIER, "
    "localForm [1] IMPLICIT INTEGER }, oldAttributeValue [1] ANY DEFINED BY attributeID OPTIONAL, "
    "newAttributeValue [2] ANY DEFINED BY attributeID}",
};

// Each row pairs a syntax index with the OR of its matching rules, and its position alone decides
// which attribute it describes. Attributes can share a syntax and differ in rules: toInteger at
// index 1 and toOrdering at index 3 both use S2, but the first matches by equality and the second
// by ordering. The two set flags appear together, and only on rows whose syntax is a SET OF, so a
// change of syntax calls for a look at the flags too. There is no end row, and the header declares
// the array without a size, so other files must take the count from Forum_attrs.
const ForumAttrRow forum_attr_rows[] = {
    {1, F_EQUALITY},
    {2, F_EQUALITY},
    {3, F_EQUALITY | F_SET_COMPARISON | F_SET_INTERSECTION},
    {2, F_ORDERING},
    {4, F_SUBSTRINGS},
    {5, F_EQUALITY | F_SUBSTRINGS},
    {1, F_EQUALITY | F_SUBSTRINGS},
    {6, F_SET_COMPARISON | F_SET_INTERSECTION},
    {7, F_EQUALITY | F_SUBSTRINGS},
    {8, F_SET_COMPARISON | F_SET_INTERSECTION},
    {9, F_EQUALITY | F_SUBSTRINGS | F_SET_COMPARISON | F_SET_INTERSECTION},
    {10, F_EQUALITY},
    {9, F_EQUALITY | F_SUBSTRINGS | F_SET_COMPARISON | F_SET_INTERSECTION},
    {11, F_EQUALITY},
    {12, F_SET_COMPARISON | F_SET_INTERSECTION},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {14, F_SET_COMPARISON | F_SET_INTERSECTION},
    {6, F_SET_COMPARISON | F_SET_INTERSECTION},
    {6, F_SET_COMPARISON | F_SET_INTERSECTION},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {15, F_EQUALITY},
    {6, F_EQUALITY},
    {1, F_EQUALITY | F_SUBSTRINGS},
    {16, F_SET_COMPARISON | F_SET_INTERSECTION},
    {6, F_SET_COMPARISON | F_SET_INTERSECTION},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {1, F_EQUALITY},
    {17, F_EQUALITY},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {18, F_EQUALITY | F_SUBSTRINGS},
    {19, F_EQUALITY},
    {20, F_EQUALITY},
    {21, F_EQUALITY},
    {22, F_EQUALITY},
    {13, F_EQUALITY | F_SUBSTRINGS},
    {23, F_EQUALITY},
    {24, F_EQUALITY},
    {1, F_EQUALITY},
    {25, F_EQUALITY},
    {26, F_EQUALITY},
    {27, F_EQUALITY},
    {1, F_EQUALITY | F_SUBSTRINGS},
    {2, F_EQUALITY | F_ORDERING},
    {28, F_EQUALITY | F_ORDERING | F_SET_COMPARISON | F_SET_INTERSECTION},
    {29, F_EQUALITY},
    {30, F_EQUALITY},
    {30, F_EQUALITY | F_ORDERING},
    {2, F_EQUALITY},
    {31, F_SET_COMPARISON | F_SET_INTERSECTION},
    {32, F_SET_COMPARISON | F_SET_INTERSECTION},
    {26, F_EQUALITY},
};

// Each row says that the subordinate class may be named under the superior by the given naming
// attribute. One subordinate can have several rows with the same attribute: contact has seven, all
// using contactID, and one puts contact under contact, so nesting has no fixed depth. flags_text
// repeats flags as source text, and nothing at compile time ties them, so edit both together.
// upperTester has no flags, written 0 and "0". The five event record rows lack both NBP_CREATE_OK
// and NBP_DELETE_OK. Their superior, eventLog, is the only subordinate with NBP_DELETE_CONTAINED
// in place of NBP_DELETE_ONLY_IF_NO_CONTAINED.
const ForumNbRow forum_nb_rows[] = {
    {"manufacturer", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"service", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"customer", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"provider", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"vendor", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"contact", "contact", "contactID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"root", "customer", "customerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"service", "customer", "customerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "customer", "customerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"customer", "customer", "customerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"root", "manufacturer", "manufacturerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"manufacturer", "manufacturer", "manufacturerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"root", "network", "networkID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "network", "networkID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"customer", "network", "networkID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"provider", "network", "networkID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"root", "provider", "providerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"service", "provider", "providerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "provider", "providerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"provider", "provider", "providerID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"provider", "service", "serviceID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "service", "serviceID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"service", "service", "serviceID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"vendor", "service", "serviceID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"root", "vendor", "vendorID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"service", "vendor", "vendorID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "vendor", "vendorID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"vendor", "vendor", "vendorID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"root", "upperTester", "upperTesterID", 0, "0"},
    {"root", "location", "locationID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"location", "location", "locationID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"network", "location", "locationID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"agentCME", "eventReportingSieve", "sieveID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"agentCME", "eventLog", "logID",
     NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK |
         NBP_DELETE_CONTAINED,
     "NBP_CREATE_OK | NBP_CREATE_WITH_REF_OBJ | NBP_CREATE_WITH_AUTO_NAMING | NBP_DELETE_OK | "
     "NBP_DELETE_CONTAINED"},
    {"eventLog", "addValueEventRecord", "eventRecordID", NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"eventLog", "attributeChangeEventRecord", "eventRecordID", NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"eventLog", "deenrolObjectEventRecord", "eventRecordID", NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"eventLog", "enrolObjectEventRecord", "eventRecordID", NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
    {"eventLog", "reenrolObjectEventRecord", "eventRecordID", NBP_DELETE_ONLY_IF_NO_CONTAINED,
     "NBP_DELETE_ONLY_IF_NO_CONTAINED"},
};
