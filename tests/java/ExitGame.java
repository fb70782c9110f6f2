/**
 * A game at its smallest, for ExitTest: one unlock, then the end of main and
 * with it the JVM's normal end, while the report's thread is still starting.
 */
public final class ExitGame {
    private ExitGame() {}

    public static void main(String[] args) {
        System.loadLibrary("korvalunelib");
        KorvaluneSDKJNI.unlockAchievement("exit-after-report");
    }
}
