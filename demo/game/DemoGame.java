package game;

import java.nio.file.Files;
import java.nio.file.Path;

/** What a game does: load the library, set the flag, unlock and delete an achievement. */
public class DemoGame {
    public static void main(String[] args) throws Exception {
        System.loadLibrary("korvalunelib");

        // The library's trace of this call is not flushed: it shows when the process ends.
        Korvalune.setSimul(true);
        Korvalune.unlockAchievement("first-win");
        Korvalune.deleteAchievement("first-win");
        System.out.println("game: reported an unlock and a delete of first-win");
        try {
            Korvalune.unlockAchievement(null);
        } catch (NullPointerException e) {
            System.out.println("game: a null key throws " + e);
        }

        // Reports run on threads of the library's own; the demo stays until
        // the companion, having had them, removes its port file.
        Path portFile = Path.of(System.getenv("SystemDrive"), "Users", "Public", "Korvalune", "infos");
        for (int i = 0; i < 200 && Files.exists(portFile); i++) {
            Thread.sleep(50);
        }
    }
}
