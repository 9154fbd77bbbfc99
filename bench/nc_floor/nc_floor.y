/* The floor of the condition language's parse: the same grammar with a plain translation.
   The actions bump plain nodes (a kind, an operator code, a constant's decoded value or a
   view of its text, a variable's slot) from the floor's arena; a variable's name is
   interned once a parse; jumps hold the index of their target node. A semantic value is
   one int: a token's index in the floor's array of tokens, a node's index or a code. The lexer
   (nc_floor.h) is a loop over the characters that hands the grammar views of the text. */
%code requires {
#include "nc_floor.h"
}
%code {
static int ncfloorlex(NcFloorValue* lvalp, NcFloor* F) {
    return F->lex(*lvalp);
}
static void ncfloorerror(NcFloor* F, const char*) {
    F->failed = true;
}
}

%define api.pure full
%define api.prefix {ncfloor}
%define api.value.type {union NcFloorValue}
%define api.token.prefix {NCF_}
%parse-param {NcFloor* F}
%lex-param {NcFloor* F}
%expect 0

%token ASSIGN 257
%token <tok> INTEGER 258 REAL 259 STRING 261
%token NULL 265
%token EQ 269 NE 270 LT 275 LE 276 GT 277 GE 278
%token PLUS 279 MINUS 280 TIMES 281 DIVIDE 282 MODULO 283
%token RPAREN 284 LPAREN 285
%token <tok> VARIABLE 286 LABEL 287
%token <tok> BUILTIN 288
%token IF 289 ELSE 290 LBRACE 291 RBRACE 292 FOREACH 293 IN 294 WHILE 295
%token AND 296 OR 297 NOT 298 AMPERSAND 299 BAR 300 CARET 301 TILDE 302
%token TRUE 303 FALSE 304 COLON 305 SEMICOLON 306 COMMA 307

%type <tok> constant oid_literal
%type <at> block
%type <code> rel_op eq_op add_op mul_op

%start condition

%%

condition
    : statement_list
    ;

statement_list
    : statement
    | statement_list statement
    ;

statement
    : simple_statement
    | if_statement
    | foreach_statement
    | while_statement
    ;

simple_statement
    : expression SEMICOLON { F->node(NcFloorNode::kEos); }
    | VARIABLE ASSIGN expression SEMICOLON
        {
            F->variable($1, true);
            F->node(NcFloorNode::kBuiltin).code = F->assign_builtin;
            F->node(NcFloorNode::kEos);
        }
    ;

if_statement
    : IF LPAREN expression RPAREN
        <at>{ $$ = F->control(); }
      block
        <at>{ F->nodes[$5].at = F->nodes[$6].at; $$ = $6; }
      else_part
        { (void) $7; /* read by else_part as $0 */ }
    ;

else_part
    : ELSE block { F->nodes[$<at>0].at = F->nodes[$2].at; }
    | %empty
    ;

/* The index of the block's trailing jump, whose target is the block's end label. */
block
    : LBRACE
        <at>{ $$ = F->label(); }
      statement_list RBRACE
        {
            (void) $2;  /* the block's start label */
            $$ = F->control();
            F->nodes[$$].at = F->label();
        }
    ;

while_statement
    : WHILE
        <at>{ $$ = F->label(); }
      LPAREN expression RPAREN
        <at>{ $$ = F->control(); }
      block
        {
            F->nodes[F->control()].at = $2;
            F->nodes[$6].at = F->label();
        }
    ;

foreach_statement
    : FOREACH VARIABLE IN LPAREN expression RPAREN
        <at>{ $$ = F->foreach($2); }
      block
        {
            F->nodes[F->control()].at = $7;
            F->nodes[$7].at = F->label();
        }
    ;

expression
    : or_expr
    ;

or_expr
    : and_expr
    | or_expr OR and_expr { F->op(OP_OR); }
    ;

and_expr
    : bitor_expr
    | and_expr AND bitor_expr { F->op(OP_AND); }
    ;

bitor_expr
    : bitxor_expr
    | bitor_expr BAR bitxor_expr { F->op(OP_BITOR); }
    ;

bitxor_expr
    : bitand_expr
    | bitxor_expr CARET bitand_expr { F->op(OP_BITXOR); }
    ;

bitand_expr
    : relational_expr
    | bitand_expr AMPERSAND relational_expr { F->op(OP_BITAND); }
    ;

relational_expr
    : equality_expr
    | relational_expr rel_op equality_expr { F->op($2); }
    ;

equality_expr
    : additive_expr
    | equality_expr eq_op additive_expr { F->op($2); }
    ;

additive_expr
    : multiplicative_expr
    | additive_expr add_op multiplicative_expr { F->op($2); }
    ;

multiplicative_expr
    : unary_expr
    | multiplicative_expr mul_op unary_expr { F->op($2); }
    ;

unary_expr
    : primary
    | builtin_call
    | MINUS unary_expr { F->op(OP_UMINUS); }
    | NOT unary_expr { F->op(OP_NOT); }
    | TILDE unary_expr { F->op(OP_BITNOT); }
    ;

primary
    : LPAREN expression RPAREN
    | operand
    ;

builtin_call
    : BUILTIN LPAREN argument_list RPAREN { F->node(NcFloorNode::kBuiltin).code = F->tok($1).code; }
    ;

argument_list
    : %empty
    | operand
    | argument_list COMMA operand
    ;

operand
    : reference
    | constant { F->constant($1); }
    ;

reference
    : attribute_label
    | VARIABLE { F->variable($1, false); }
    | AMPERSAND attribute_label
    | AMPERSAND VARIABLE { F->variable($2, true); }
    ;

attribute_label
    : LABEL { F->label_ref($1); }
    | STRING COLON LABEL { F->label_ref($3); }
    ;

constant
    : INTEGER
    | REAL
    | STRING
    | TRUE { $$ = F->literal(NcFloorNode::kBool, 1); }
    | FALSE { $$ = F->literal(NcFloorNode::kBool, 0); }
    | NULL { $$ = F->literal(NcFloorNode::kNull, 0); }
    | oid_literal
    ;

oid_literal
    : LBRACE INTEGER integer_list RBRACE { $$ = F->retype($2, NcFloorNode::kOid); }
    ;

integer_list
    : INTEGER
    | integer_list INTEGER
    ;

rel_op
    : LT { $$ = OP_LT; }
    | LE { $$ = OP_LE; }
    | GT { $$ = OP_GT; }
    | GE { $$ = OP_GE; }
    ;

eq_op
    : EQ { $$ = OP_EQ; }
    | NE { $$ = OP_NE; }
    ;

add_op
    : PLUS { $$ = OP_PLUS; }
    | MINUS { $$ = OP_MINUS; }
    ;

mul_op
    : TIMES { $$ = OP_MULTIPLY; }
    | DIVIDE { $$ = OP_DIVIDE; }
    | MODULO { $$ = OP_MODULUS; }
    ;

%%

bool NcFloor::parse(const char* text, size_t n) {
    reset(text, n);
    return ncfloorparse(this) == 0 && !failed;
}
