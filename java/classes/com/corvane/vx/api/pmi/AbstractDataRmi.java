package com.corvane.vx.api.pmi;

/** The value service an event report hands to its listeners with the Morf handle of its information. */
public class AbstractDataRmi {
    public final AbstractDataImpl data = new AbstractDataImpl();
}
