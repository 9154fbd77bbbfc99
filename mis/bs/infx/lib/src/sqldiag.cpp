// Reports of the SQL diagnostics area on standard output.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bs/infx/blob_table.h"
#include "ifx/sql.h"

extern "C" {

int sqlstate_err() {
    const char* state = ifx::sqlstate();
    if (state[0] != '0') return -1;
    if (state[1] == '0') return 0;
    if (state[1] == '1') return 1;
    if (state[1] == '2') return 100;
    return -1;
}

void disp_sqlstate_err() {
    const ifx::Diagnostics& d = ifx::diagnostics();
    printf("SQLSTATE: %s\n", d.sqlstate);
    printf("SQLCODE: %d\n", d.sqlcode);
    int exceptions = d.sqlcode != 0 ? 1 : 0;
    printf("EXCEPTIONS:  Number=%d\t", exceptions);
    printf("More? %s\n", "N");
    for (int i = 1; i <= exceptions; i++) {
        printf("- - - - - - - - - - - - - - - - - - - -\n");
        printf("EXCEPTION %d: SQLSTATE=%s\n", i, d.sqlstate);
        printf("MESSAGE TEXT: %s\n", d.message.c_str());
        printf("CLASS ORIGIN: %s\n", d.class_origin.c_str());
        printf("SUBCLASS ORIGIN: %s\n", d.subclass_origin.c_str());
    }
    printf("---------------------------------");
    printf("-------------------------\n");
}

void disp_error(const char* statement) {
    printf("\n********Error encountered in %s********\n", statement);
}

void disp_warning(const char* statement) {
    printf("\n********Warning encountered in %s********\n", statement);
}

int whenexp_chk(const char* statement) {
    int code = sqlstate_err();
    if (code == 1) {
        disp_warning(statement);
    } else if (code == -1) {
        disp_error(statement);
    } else {
        return code;
    }
    disp_sqlstate_err();
    return code;
}

void disp_exception(const char* statement, int sqlerr_code, int warn_flg) {
    switch (sqlerr_code) {
        case 0:
        case 100:
            break;
        case 1:
            if (warn_flg) {
                disp_warning(statement);
                disp_sqlstate_err();
            }
            break;
        case -1:
            disp_error(statement);
            disp_sqlstate_err();
            break;
        default:
            printf("\n********INVALID EXCEPTION STATE for %s********\n", statement);
            break;
    }
}

int exp_chk(const char* statement, int warn_flg) {
    int code = sqlstate_err();
    disp_exception(statement, code, warn_flg);
    if (code == -1) {
        printf("********Program terminated*******\n\n");
        fflush(stdout);
        exit(1);
    }
    return code;
}

int exp_chk2(const char* statement, int warn_flg) {
    int code = sqlstate_err();
    disp_exception(statement, code, warn_flg);
    return code == -1 ? ifx::sqlcode() : code;
}

}  // extern "C"
