/**
 * The game's door to korvalunelib. Load the library first, once:
 * {@code System.loadLibrary("korvalunelib")}.
 */
public class KorvaluneSDKJNI {
    /** Reports an unlock to the companion client; returns at once. */
    public static final native void unlockAchievement(String achievementKey);

    /** Reports a deletion to the companion client; returns at once. */
    public static final native void deleteAchievement(String achievementKey);

    /** Sets the simulation flag that every later unlock carries. */
    public static final native void setSimul(boolean isSimul);
}
