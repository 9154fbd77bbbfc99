package com.corvane.vx.api.pmi;

import java.util.Objects;
import java.util.function.Supplier;

/** A small table runner: named checks, every failure printed, the program's status at the end. */
final class Check {
    private static int checks = 0;
    private static int failures = 0;

    private Check() {}

    static void eq(String what, Object want, Object got) {
        ++checks;
        if (!Objects.equals(want, got)) {
            ++failures;
            System.out.println("FAIL " + what + ": want <" + want + "> got <" + got + ">");
        }
    }

    static void yes(String what, boolean cond) {
        eq(what, true, cond);
    }

    /** Runs the call and checks that it raised exactly VxjmiException with the text; its result. */
    static <T> T raises(String what, String text, Supplier<T> call) {
        T result = null;
        try {
            result = call.get();
            eq(what + " raised", text, "(nothing)");
        } catch (VxjmiException e) {
            eq(what + " text", text, e.getMessage());
        } catch (RuntimeException e) {
            eq(what + " exception class", "VxjmiException", e.getClass().getName() + ": " + e.getMessage());
        }
        return result;
    }

    /** Runs the call and checks that it raised VxjmiException, whatever its text; the text. */
    static String raisesAny(String what, Runnable call) {
        try {
            call.run();
            eq(what + " raised", "VxjmiException", "(nothing)");
        } catch (VxjmiException e) {
            return e.getMessage();
        } catch (RuntimeException e) {
            eq(what + " exception class", "VxjmiException", e.getClass().getName() + ": " + e.getMessage());
        }
        return null;
    }

    static void raisesVoid(String what, String text, Runnable call) {
        raises(what, text, () -> {
            call.run();
            return null;
        });
    }

    /** Prints the count of the checks so far; whether all passed. */
    static boolean passed(String program) {
        System.out.println(program + ": " + checks + " checks, " + failures + " failed");
        System.out.flush();
        return failures == 0;
    }

    /** Exits with the status of the checks made so far. */
    static void done(String program) {
        System.out.println(program + ": " + checks + " checks, " + failures + " failed");
        System.out.flush();
        System.exit(failures == 0 ? 0 : 1);
    }
}
