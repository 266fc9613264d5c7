// An interface: nothing to construct.
public interface BridgeShape {
    int corners();
}
