package android.content;

import android.database.Cursor;
import android.net.Uri;
import java.util.concurrent.ConcurrentHashMap;

/**
 * The stand-in of Android's content resolver: a query reaches the provider installed for the
 * URI's authority, and gives null when none is, as on a device without the provider's app.
 */
public class ContentResolver {
    private static final ConcurrentHashMap<String, ContentProvider> providers =
            new ConcurrentHashMap<>();

    /** Stands for the system installing an app that publishes `provider` at `authority`. */
    public static void installProvider(String authority, ContentProvider provider) {
        providers.put(authority, provider);
    }

    public static void uninstallProviders() {
        providers.clear();
    }

    public final Cursor query(
            Uri uri, String[] projection, String selection, String[] selectionArgs, String sortOrder) {
        if (uri == null) throw new NullPointerException("uri");
        String authority = uri.getAuthority();
        ContentProvider provider = authority == null ? null : providers.get(authority);
        if (provider == null) return null;
        return provider.query(uri, projection, selection, selectionArgs, sortOrder);
    }
}
