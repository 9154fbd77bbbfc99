/* The grammar of the condition language. The actions build the translation through
   the parser's act_* members; an action that fails ends the parse at once. */
%code top {
#include <cstdlib>
#include <cstring>

#include "nce/NcParser.h"

/* Automaton stacks: 500 entries at first, doubled when full, never beyond 10,000. */
#define YYINITDEPTH 500
#define YYMAXDEPTH 10000

/* The driver's own texts as this parser reports them. */
static const char* nc_yy_text(const char* msg) {
    return std::strcmp(msg, "memory exhausted") == 0 ? "yacc stack overflow" : msg;
}
#define YY_(Msgid) nc_yy_text(Msgid)
}

%code {
static int ncyylex(NcYYValue* lvalp, YaccParser* P) {
    int t = P->lex();
    *lvalp = P->take_value();
    return t;
}
static void ncyyerror(YaccParser* P, const char* msg) {
    P->syntax_error(msg);
}
}

%define api.pure full
%define api.prefix {ncyy}
%define api.value.type {union NcYYValue}
%define api.token.prefix {NCT_}
%parse-param {YaccParser* P}
%lex-param {YaccParser* P}
%expect 0

%token ASSIGN 257
%token <tok> INTEGER 258 REAL 259 STRING 261
%token NULL 265
%token EQ 269 NE 270 LT 275 LE 276 GT 277 GE 278
%token PLUS 279 MINUS 280 TIMES 281 DIVIDE 282 MODULO 283
%token RPAREN 284 LPAREN 285
%token <tok> VARIABLE 286 LABEL 287
%token <bd> BUILTIN 288
%token IF 289 ELSE 290 LBRACE 291 RBRACE 292 FOREACH 293 IN 294 WHILE 295
%token AND 296 OR 297 NOT 298 AMPERSAND 299 BAR 300 CARET 301 TILDE 302
%token TRUE 303 FALSE 304 COLON 305 SEMICOLON 306 COMMA 307

%type <tok> constant oid_literal
%type <lbl> attribute_label
%type <bl> block
%type <code> rel_op eq_op add_op mul_op

/* A lexeme owns nothing but a built object identifier; names and strings are in the
   parser's arena. */
%destructor { if ($$ && $$->kind == NCK_OID) delete $$->oid; } <tok>
%destructor { delete $$; } <bl>
%destructor { P->drop_foreach($$); delete $$; } <fi>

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
    : expression SEMICOLON { if (!P->act_eos()) YYABORT; }
    | VARIABLE ASSIGN
        <bd>{ $$ = P->act_assign_builtin(); if (!$$) YYABORT; }
      expression SEMICOLON
        {
            if (!(P->act_variable($1->text(), 1) && P->act_builtin(*$3, false) && P->act_eos()))
                YYABORT;
        }
    ;

if_statement
    : IF LPAREN expression RPAREN
        <ctl>{ $$ = P->act_control(CT_GO_FALSE); }
      block
        <bl>{ $5->SetGotoLoc($6->end); $$ = $6; $6 = nullptr; }
      else_part
        { delete $7; $7 = nullptr; }
    ;

else_part
    : ELSE block
        {
            /* The if block's trailing jump leaves over the else block. */
            $<bl>0->jump->SetGotoLoc($2->end);
            delete $2; $2 = nullptr;
        }
    | %empty
    ;

block
    : LBRACE
        <gl>{ $$ = P->act_goto_label(); }
      statement_list RBRACE
        { $$ = P->act_block_end($2); }
    ;

while_statement
    : WHILE
        <gl>{ $$ = P->act_goto_label(); }
      LPAREN expression RPAREN
        <ctl>{ $$ = P->act_control(CT_GO_FALSE); }
      block
        {
            NCTransControl* back = P->act_control(CT_GOTO);
            back->SetGotoLoc($2);
            $6->SetGotoLoc(P->act_goto_label());
            delete $7; $7 = nullptr;
        }
    ;

foreach_statement
    : FOREACH VARIABLE IN LPAREN expression RPAREN
        <fi>{ $$ = P->act_foreach_start($2->text()); if (!$$) YYABORT; }
      block
        {
            ForeachInfo* fi = $7; $7 = nullptr;
            P->act_foreach_end(fi);
            delete fi;
            delete $8; $8 = nullptr;
        }
    ;

expression
    : or_expr
    ;

or_expr
    : and_expr
    | or_expr OR and_expr { if (!P->act_operator(OP_OR)) YYABORT; }
    ;

and_expr
    : bitor_expr
    | and_expr AND bitor_expr { if (!P->act_operator(OP_AND)) YYABORT; }
    ;

bitor_expr
    : bitxor_expr
    | bitor_expr BAR bitxor_expr { if (!P->act_operator(OP_BITOR)) YYABORT; }
    ;

bitxor_expr
    : bitand_expr
    | bitxor_expr CARET bitand_expr { if (!P->act_operator(OP_BITXOR)) YYABORT; }
    ;

bitand_expr
    : relational_expr
    | bitand_expr AMPERSAND relational_expr { if (!P->act_operator(OP_BITAND)) YYABORT; }
    ;

relational_expr
    : equality_expr
    | relational_expr rel_op equality_expr { if (!P->act_operator($2)) YYABORT; }
    ;

equality_expr
    : additive_expr
    | equality_expr eq_op additive_expr { if (!P->act_operator($2)) YYABORT; }
    ;

additive_expr
    : multiplicative_expr
    | additive_expr add_op multiplicative_expr { if (!P->act_operator($2)) YYABORT; }
    ;

multiplicative_expr
    : unary_expr
    | multiplicative_expr mul_op unary_expr { if (!P->act_operator($2)) YYABORT; }
    ;

unary_expr
    : primary
    | builtin_call
    | MINUS unary_expr { if (!P->act_operator(OP_UMINUS)) YYABORT; }
    | NOT unary_expr { if (!P->act_operator(OP_NOT)) YYABORT; }
    | TILDE unary_expr { if (!P->act_operator(OP_BITNOT)) YYABORT; }
    ;

primary
    : LPAREN expression RPAREN
    | operand
    ;

builtin_call
    : BUILTIN LPAREN
        { P->set_in_args(true); }
      argument_list RPAREN
        {
            P->set_in_args(false);
            if (!P->act_builtin(*$1, true)) YYABORT;
        }
    ;

argument_list
    : %empty
    | operand
    | argument_list COMMA operand
    ;

operand
    : reference
    | constant
        {
            bool ok = P->act_constant(*$1);
            if ($1->kind == NCK_OID) delete $1->oid;
            if (!ok) YYABORT;
        }
    ;

reference
    : attribute_label
    | VARIABLE { if (!P->act_variable($1->text(), 0)) YYABORT; }
    | AMPERSAND attribute_label { $2->set_lval(1); }
    | AMPERSAND VARIABLE { if (!P->act_variable($2->text(), 1)) YYABORT; }
    ;

attribute_label
    : LABEL
        {
            $$ = P->act_label($1->text(), nullptr);
            if (!$$) YYABORT;
        }
    | STRING COLON LABEL
        {
            NCBytes document = $1->text();
            $$ = P->act_label($3->text(), &document);
            if (!$$) YYABORT;
        }
    ;

constant
    : INTEGER { $$ = $1; }
    | REAL { $$ = $1; }
    | STRING { $$ = $1; }
    | TRUE { $$ = P->lexeme(NCK_BOOLEAN, 1); }
    | FALSE { $$ = P->lexeme(NCK_BOOLEAN, 0); }
    | NULL { $$ = P->lexeme(NCK_NULL, 0); }
    | oid_literal { $$ = $1; }
    ;

oid_literal
    : LBRACE INTEGER
        { P->act_oid_mark(); }
      integer_list RBRACE
        {
            NCConstValues* oid = P->act_oid_build(*$2);
            if (!oid) YYABORT;
            $$ = P->lexeme(NCK_OID, 0);
            $$->oid = oid;
        }
    ;

integer_list
    : INTEGER { P->act_oid_push(*$1); }
    | integer_list INTEGER { P->act_oid_push(*$2); }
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
