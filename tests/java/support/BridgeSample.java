// The class the Java bridge tests call from their pages: overloads the
// bridge must choose between, fields of both kinds, results of every kind
// the conversion table names, and an object to walk to.
public class BridgeSample {
    public static int counter = 7;
    public int value = 11;
    public String name = "first";
    private int calls = 0;

    public BridgeSample() {}

    public BridgeSample(int start) {
        value = start;
    }

    public String pick(int x) { return "int " + x; }

    public String pick(double x) { return "double " + x; }

    public String echo(String text) { return "[" + text + "]"; }

    public String flag(boolean on) { return on ? "true" : "false"; }

    public String which(String text, int n) { return "string"; }

    public String which(Object thing, int n) { return "object"; }

    // A static and an instance method of one name: only the static one is
    // ever considered, although the text fits the instance one better.
    public static String mixed(int x) { return "static " + x; }

    public String mixed(String text) { return "instance"; }

    public long big() { return 4294967301L; }  // 2^32 + 5

    public char letter() { return 'A'; }

    public Integer number() { return 41; }

    public Inner inner() { return new Inner(); }

    public Object nothing() { return null; }

    public int twice(int x) { return 2 * x; }

    // A parameter a String fits but no Java object of the tests is: an
    // object argument reaches it through its toString, a bridge call of its
    // own inside this one.
    public static int textLength(CharSequence text) { return text.length(); }

    public String kindOf(Object thing) { return thing == null ? "null" : thing.getClass().getName(); }

    public synchronized int bump() { return ++calls; }

    public synchronized int calls() { return calls; }

    public static class Inner {
        public int value = 5;

        @Override
        public String toString() { return "inner"; }
    }
}
