package com.corvane.vx.api.pmi;

/**
 * platConnect in an unprivileged process: another account is refused before any
 * connection, the process's own account logs in and switches nothing.
 *
 *   UnprivilegedTest <application> <own user> <password> <another local user>
 */
public final class UnprivilegedTest {
    public static void main(String[] a) {
        String app = a[0], user = a[1], password = a[2], other = a[3];
        PlatformImpl p = new PlatformImpl();
        String before = PlatConnectTest.status("Uid") + "|" + PlatConnectTest.status("Groups");
        Check.raises("another account", "Can't set user id for " + other,
                     () -> p.platConnect("localhost", app, other, "any", 30.0));
        Check.yes("own account", p.platConnect("localhost", app, user, password, 60.0));
        Check.eq("nothing switched", before, PlatConnectTest.status("Uid") + "|" + PlatConnectTest.status("Groups"));
        Check.done("UnprivilegedTest");
    }
}
