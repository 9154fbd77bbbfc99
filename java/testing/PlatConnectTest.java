package com.corvane.vx.api.pmi;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * platConnect against the ZUZ server's test world: refusals first (each leaves the process as
 * it was), then the right password, after which the process has the account's identity.
 *
 *   PlatConnectTest <application> <user> <password> <local host name> <unused port> <unknown local user>
 *                   <password file> <a user of it> <that user's hash>
 */
public final class PlatConnectTest {
    static String status(String field) {
        try {
            for (String l : Files.readAllLines(Paths.get("/proc/self/status")))
                if (l.startsWith(field + ":")) return l.substring(field.length() + 1).trim().replaceAll("\\s+", " ");
        } catch (IOException e) {
            return "unreadable";
        }
        return "";
    }

    public static void main(String[] a) {
        String app = a[0], user = a[1], password = a[2], local = a[3], deadPort = a[4], unknownToDaemon = a[5];
        PlatformImpl p = new PlatformImpl();
        String uid = status("Uid"), gid = status("Gid"), groups = status("Groups");

        Check.raises("getMisName before connecting", "can't retrieve MIS host name", p::getMisName);
        Check.eq("no look-up time before connecting", -1.0, JmiTestKit.lookupTimeLeft());
        Check.eq("no password entry", null, p.get_password_native("jmi-no-such-user"));
        JmiTestKit.setenv("VX_LOGIN_PASSWORD_FILE", a[6]);
        Check.eq("a password entry", a[8], p.get_password_native(a[7]));
        JmiTestKit.setenv("VX_LOGIN_PASSWORD_FILE", null);

        // The wrong password: the platform refuses; nothing of the process changes.
        try {
            p.platConnect("localhost", app, user, "wrong password", 60.0);
            Check.yes("wrong password refused", false);
        } catch (VxjmiException e) {
            System.out.println("wrong password: " + e.getMessage());
            Check.yes("wrong password text", !e.getMessage().isEmpty());
        }
        Check.eq("identity after a refusal", uid, status("Uid"));

        // The login daemon down: its client's text.
        String port = JmiTestKit.getenv("VX_LOGIN_SERVER_PORT");
        JmiTestKit.setenv("VX_LOGIN_SERVER_PORT", deadPort);
        try {
            p.platConnect("localhost", app, user, password, 10.0);
            Check.yes("login daemon down refused", false);
        } catch (VxjmiException e) {
            System.out.println("login daemon down: " + e.getMessage());
            Check.yes("login daemon down: the login client's text", e.getMessage().startsWith("LoginClient"));
        }
        JmiTestKit.setenv("VX_LOGIN_SERVER_PORT", port);

        Check.raises("no local account", "Can't get user id for jmi-no-such-user",
                     () -> p.platConnect("localhost", app, "jmi-no-such-user", password, 10.0));
        // A local account the login daemon does not know is left to the server to refuse.
        try {
            p.platConnect("localhost", app, unknownToDaemon, "any", 30.0);
            Check.yes("unknown to the daemon refused", false);
        } catch (VxjmiException e) {
            System.out.println("unknown to the login daemon: " + e.getMessage());
            Check.yes("not refused as an account", !e.getMessage().startsWith("Can't"));
        }
        Check.eq("identity after the refusals", uid + "|" + gid + "|" + groups,
                 status("Uid") + "|" + status("Gid") + "|" + status("Groups"));

        Check.eq("no look-up time after the refusals", -1.0, JmiTestKit.lookupTimeLeft());
        Check.yes("connect", p.platConnect("localhost", app, user, password, 60.0));
        // The natives without a time-out give their look-ups the connection's.
        double left = JmiTestKit.lookupTimeLeft();
        Check.yes("the look-ups take the connection's time-out: " + left, left > 59.0 && left <= 60.0);
        Check.eq("VX_ACCESS_HOST", local, p.getMisName());
        System.out.println("COOKIE " + JmiTestKit.getenv("VX_ACCESS_COOKIE"));
        System.out.println("IDENTITY " + status("Uid") + "|" + status("Gid") + "|" + status("Groups"));
        System.out.println("FD1 " + JmiTestKit.fdTarget(1));
        System.out.println("FD2 " + JmiTestKit.fdTarget(2));
        String[] apps = p.getApps(user);
        System.out.println("APPS " + (apps == null ? "null" : String.join(",", apps)));
        Check.done("PlatConnectTest");
    }
}
