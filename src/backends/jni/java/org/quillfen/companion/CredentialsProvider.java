package org.quillfen.companion;

import android.content.ContentProvider;
import android.database.Cursor;
import android.database.MatrixCursor;
import android.net.Uri;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Paths;
import org.quillfen.standins.Census;
import org.quillfen.standins.StandIns;

/**
 * The companion video app's credentials provider: one row whose one column is the member's
 * refresh token, read at each query from the file the account stand-in writes (no file: the
 * companion is signed out, and there is no cursor), or another of the answers a test asks for.
 */
public final class CredentialsProvider extends ContentProvider {
    /** A token file larger than this is refused unread. */
    private static final int MAX_TOKEN_BYTES = 64 * 1024;

    private static final String[] COLUMNS = {"refresh_token"};

    private final String answer;
    private final String tokenFile;
    private final long lateAnswerMillis;

    /** `lateAnswerMillis` is how long a "late-answer" query takes before it answers the token. */
    public CredentialsProvider(String answer, String tokenFile, long lateAnswerMillis) {
        switch (answer) {
            case "token", "no-activity", "empty-token", "empty-cursor", "java-exception",
                    "pending-exception", "no-answer", "late-answer", "stalled-cursor" -> {}
            default -> throw new IllegalArgumentException("unknown answer " + answer);
        }
        this.answer = answer;
        this.tokenFile = tokenFile;
        this.lateAnswerMillis = lateAnswerMillis;
    }

    @Override
    public Cursor query(
            Uri uri, String[] projection, String selection, String[] selectionArgs, String sortOrder) {
        if (projection != null || selection != null || selectionArgs != null || sortOrder != null) {
            throw new UnsupportedOperationException("the provider answers whole tables only");
        }
        MatrixCursor cursor = new MatrixCursor(COLUMNS);
        switch (answer) {
            case "token", "no-activity" -> {
                String token = readToken();
                if (token == null) return null;
                cursor.addRow(new String[] {token});
            }
            case "late-answer" -> {
                sleepUninterrupted(lateAnswerMillis);
                cursor.addRow(new String[] {readToken()});
            }
            case "no-answer" -> {
                // A provider stuck for good, as one whose process hangs: its caller waits on.
                for (;;) sleepUninterrupted(Long.MAX_VALUE);
            }
            case "stalled-cursor" -> {
                // The query answers, but the provider's process hangs before the cursor's rows
                // reach the caller, as a phone's cursor fills its window from that process.
                return new MatrixCursor(COLUMNS) {
                    @Override
                    public boolean moveToFirst() {
                        for (;;) sleepUninterrupted(Long.MAX_VALUE);
                    }
                };
            }
            case "empty-token" -> cursor.addRow(new String[] {""});
            case "empty-cursor" -> {}
            case "java-exception" -> throw tracked(new SecurityException(
                    "Permission Denial: opening provider "
                            + "com.ostravel.companion.CredentialsProvider that is not exported"));
            case "pending-exception" -> {
                cursor.addRow(new String[] {"unused"});
                StandIns.deferToCaller(
                        tracked(new IllegalStateException("the provider's binder died")));
            }
            default -> throw new IllegalStateException("unknown answer " + answer);
        }
        return cursor;
    }

    /** As a call into another process: an interrupt of the calling thread does not cut it short. */
    private static void sleepUninterrupted(long millis) {
        long end = System.nanoTime() + Math.min(millis, Long.MAX_VALUE / 2_000_000) * 1_000_000;
        boolean interrupted = false;
        for (long left; (left = end - System.nanoTime()) > 0; ) {
            try {
                Thread.sleep(Math.max(1, left / 1_000_000));
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }

    private static <T> T tracked(T object) {
        Census.track(object);
        return object;
    }

    /** The file's text without trailing line breaks; null when there is no such file. */
    private String readToken() {
        byte[] bytes;
        try (InputStream in = Files.newInputStream(Paths.get(tokenFile))) {
            bytes = in.readNBytes(MAX_TOKEN_BYTES + 1);
        } catch (NoSuchFileException e) {
            return null;
        } catch (IOException e) {
            throw new UncheckedIOException("cannot read the token file", e);
        }
        if (bytes.length > MAX_TOKEN_BYTES) {
            throw new IllegalStateException("the token file holds more than " + MAX_TOKEN_BYTES + " bytes");
        }
        String text = new String(bytes, StandardCharsets.UTF_8);
        int end = text.length();
        while (end > 0 && (text.charAt(end - 1) == '\n' || text.charAt(end - 1) == '\r')) --end;
        return text.substring(0, end);
    }
}
