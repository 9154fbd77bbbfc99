package com.corvane.vx.api.pmi;

/** Natives of the bridge's tests: fake bodies of the management API and looks at the process. */
final class JmiTestKit {
    static {
        JmaEvents.load();
        System.loadLibrary("vxjmi_testkit");
    }

    private JmiTestKit() {}

    static native void useFakes();
    static native void failSyntax(String name);
    static native void throwNext(String kind);
    static native void failImage(int image, boolean on);
    static native void setError(int image, int code, String text);
    static native int errorOf(int image);
    static native void setAttrNames(int image, String[] names);
    static native String[] journal();
    static native int liveImages();
    static native int liveMorfs();
    static native void setMorfCounter(int counter);
    static native int makeList(int n);
    static native int fire(int image, String event, String info);
    static native String fdTarget(int fd);
    static native String getenv(String name);
    static native void setenv(String name, String value);
}
