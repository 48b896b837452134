package org.quillfen.standins;

import android.content.ContentResolver;
import android.net.Uri;
import org.quillfen.companion.CredentialsProvider;
import org.quillfen.player.PlayerActivity;

/**
 * Sets up the stand-in device: the player activity running (or not) and the companion app's
 * credentials provider installed at the authority of its content URI, answering as asked.
 */
public final class StandIns {
    private static Throwable deferred;

    private StandIns() {}

    /**
     * `answer` is one of the companion's answers ("token", "no-provider", ...); `tokenFile` is
     * where the account stand-in writes the companion's refresh token; `lateAnswerMillis` is
     * how long a "late-answer" query takes.
     */
    public static synchronized void start(
            String contentUri, String answer, String tokenFile, long lateAnswerMillis) {
        ContentResolver.uninstallProviders();
        deferred = null;
        PlayerActivity.currentActivity = answer.equals("no-activity") ? null : new PlayerActivity();
        if (answer.equals("no-provider")) return;
        String authority = Uri.parse(contentUri).getAuthority();
        if (authority == null) throw new IllegalArgumentException("no authority in the content URI");
        ContentResolver.installProvider(authority, new CredentialsProvider(answer, tokenFile, lateAnswerMillis));
    }

    /**
     * A provider's failure that reaches its caller after the answer, as a binder's death does:
     * a Java method cannot leave an exception pending once it has returned, so the stand-ins'
     * native side raises it on the calling thread when the query's call is over.
     */
    public static synchronized void deferToCaller(Throwable failure) {
        deferred = failure;
    }

    public static synchronized Throwable takeDeferredException() {
        Throwable failure = deferred;
        deferred = null;
        return failure;
    }
}
