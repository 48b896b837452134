package org.quillfen.player;

import android.app.Activity;

/** The engine's player activity: the running one is in currentActivity, null before it starts. */
public class PlayerActivity extends Activity {
    public static Activity currentActivity;
}
