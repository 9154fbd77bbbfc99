package com.corvane.vx.api.pmi;

/** A collection whose members a derivation (base object, scope and filter) selects. */
public class MOHCollectionByRuleImpl extends MOHCollectionImpl {
    public native boolean mcb_native(String derivation);
    public native void populate(double timeout);
    @Override
    public native void MGet(double timeout);
    public native void setTracking(boolean on);
    public native boolean getTracking();
    public native void addMOHandleIncludedListener(String key);
    public native void addMOHandleExcludedListener(String key);
    public native void setDerivationString(String derivation);
}
