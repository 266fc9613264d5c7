// A class without a public no-argument constructor.
public class BridgeNoDefault {
    public int value = 1;

    public BridgeNoDefault(int start) { value = start; }
}
