package org.quillfen.standins;

import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.List;

/**
 * Weak references to the stand-in objects a query makes (Uris, cursors, the exceptions a
 * provider raises). Once the collector has run, whichever is still reachable is held from
 * outside Java: a JNI reference that native code never gave back.
 */
public final class Census {
    private static final List<WeakReference<Object>> tracked = new ArrayList<>();
    private static int pruneAt = 256;

    private Census() {}

    public static synchronized void track(Object object) {
        // A long run keeps only the ones still alive; pruning when the list has doubled keeps
        // each track constant in the mean, whether or not the collector has run in between.
        if (tracked.size() >= pruneAt) {
            tracked.removeIf(ref -> ref.get() == null);
            pruneAt = Math.max(256, 2 * tracked.size());
        }
        tracked.add(new WeakReference<>(object));
    }

    /** Forgets every object tracked so far. */
    public static synchronized void reset() {
        tracked.clear();
        pruneAt = 256;
    }

    /** How many tracked objects survive a full collection. */
    public static int liveAfterCollection() {
        int live = 0;
        for (int round = 0; round < 5; ++round) {
            System.gc();
            live = live();
            if (live == 0) break;
        }
        return live;
    }

    private static synchronized int live() {
        int live = 0;
        for (WeakReference<Object> ref : tracked) {
            if (ref.get() != null) ++live;
        }
        return live;
    }
}
