package com.corvane.vx.api.pmi;

/** The connection to the management information server and the platform-wide listeners. */
public class PlatformImpl {
    static {
        JmaEvents.load();
    }

    public native boolean platConnect(String host, String application, String user, String password, double timeout);
    public native void disconnect();
    public native String getMisName();
    /** The features the user may use in the application; null (no exception) when the look-up failed. */
    public native String[] getFeatures(String user, String application);
    /** The applications the user may run; null (no exception) when the look-up failed. */
    public native String[] getApps(String user);
    public native void addAttributeValueChangeListener(String key);
    public native void addObjectCreationListener(String key);
    public native void addObjectDeletionListener(String key);
    public native void addRawEventListener(String key);
    public native String get_password_native(String user);
    public native void setAbstractDataRmi(AbstractDataRmi rmi);
}
