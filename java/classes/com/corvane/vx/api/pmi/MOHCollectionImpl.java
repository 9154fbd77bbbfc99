package com.corvane.vx.api.pmi;

/** A collection of managed-object handles; albumHandle names the bridge's native album (0: none). */
public class MOHCollectionImpl {
    static {
        JmaEvents.load();
    }

    public int albumHandle;

    public native MOHandleImpl[] getMOHandlesNative();
    public native void MGet(double timeout);
    public native void MSet(double timeout);
    public native void MDelete(double timeout);
    public native void MAction(String action, String argument, double timeout);
    public native void addAttributeValueChangeListener(String key);
    public native void addObjectCreationListener(String key);
    public native void addObjectDeletionListener(String key);
    public native void addRawEventListener(String key);
    public native void allSetProp(String property, String value);
    public native void releaseAlbum(int handle);
}
