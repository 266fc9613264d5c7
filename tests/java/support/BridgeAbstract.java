// An abstract class: its constructor cannot be called from a page.
public abstract class BridgeAbstract {
    public BridgeAbstract() {}

    public abstract int size();
}
