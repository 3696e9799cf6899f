// Reading a virtual printer's responses from the bytes received: how many
// bytes are still needed, when a response is complete, what cannot be
// trusted, and what a response means for the call that asked.

#include "VirtualFraming.h"

#include <QtTest>

using namespace veltar::qxusb;

// Both enums are used as test data columns, which need them registered as metatypes.
Q_DECLARE_METATYPE(VirtualResponse::State)
Q_DECLARE_METATYPE(VirtualAnswer)

class tst_VirtualFraming : public QObject {
    Q_OBJECT

private slots:
    // A response is a header of eight bytes, the result and then the payload length, both 32 bits
    // with the low byte first, followed by the payload. The needed column is the total length
    // counted from the first byte, not what is still missing.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("maxPayload");
        QTest::addColumn<VirtualResponse::State>("state");
        QTest::addColumn<int>("needed");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("payload");
        using R = VirtualResponse;
        QTest::newRow("nothing yet") << QByteArray() << 4 << R::NeedMore << 8 << 0 << QByteArray();
        // The explicit lengths in these rows keep the zero bytes, at which a plain literal would
        // end. Here the eighth byte is missing, so the length cannot be used yet and needed stays
        // at 8.
        QTest::newRow("header cut short") << QByteArray("\x01\x00\x00\x00\x04\x00\x00", 7) << 4 << R::NeedMore << 8
                                          << 0 << QByteArray();
        // The header is whole, so needed becomes 8 + 4 = 12. The result stays 0 until the response
        // is complete, although the header already carries 4.
        QTest::newRow("payload cut short") << QByteArray("\x04\x00\x00\x00\x04\x00\x00\x00\x12\x00", 10) << 4
                                           << R::NeedMore << 12 << 0 << QByteArray();
        QTest::newRow("status reply") << QByteArray("\x01\x00\x00\x00\x04\x00\x00\x00\x12\x00\x00\x0F", 12) << 4
                                      << R::Complete << 12 << 1 << QByteArray("\x12\x00\x00\x0F", 4);
        // The bytes 00 04 00 00 read low byte first give 0x400, which is 1024.
        QTest::newRow("no payload") << QByteArray("\x00\x04\x00\x00\x00\x00\x00\x00", 8) << 0 << R::Complete << 8
                                    << 1024 << QByteArray();
        // The result is signed: four FF bytes are -1.
        QTest::newRow("negative result") << QByteArray("\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 8) << 0 << R::Complete
                                         << 8 << -1 << QByteArray();
        // Twelve bytes are given but needed is 8 + 2 = 10, so "CD" is left for the next response.
        // The literal is split because A to D are hex digits and would otherwise join the last
        // escape.
        QTest::newRow("bytes of the next response stay") << QByteArray("\x02\x00\x00\x00\x02\x00\x00\x00" "ABCD", 12)
                                                         << 2 << R::Complete << 10 << 2 << QByteArray("AB");
        // Five bytes announced against a limit of four are refused from the header alone, before
        // any payload has come.
        QTest::newRow("more payload than asked for") << QByteArray("\x05\x00\x00\x00\x05\x00\x00\x00", 8) << 4
                                                     << R::Malformed << 8 << 0 << QByteArray();
        QTest::newRow("payload where none is asked for") << QByteArray("\x01\x00\x00\x00\x01\x00\x00\x00\x00", 9) << 0
                                                         << R::Malformed << 8 << 0 << QByteArray();
        // A length beyond any buffer is refused before anything is allocated.
        QTest::newRow("length of 4 GiB") << QByteArray("\x01\x00\x00\x00\xFF\xFF\xFF\xFF", 8) << 65536
                                         << R::Malformed << 8 << 0 << QByteArray();
    }
    // Result and payload are compared in every state, so an incomplete or malformed response must
    // leave them at 0 and empty.
    void parse()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, maxPayload);
        QFETCH(VirtualResponse::State, state);
        QFETCH(int, needed);
        QFETCH(int, result);
        QFETCH(QByteArray, payload);
        const VirtualResponse response = ParseVirtualResponse(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                                              std::size_t(bytes.size()), std::uint32_t(maxPayload));
        QCOMPARE(response.state, state);
        QCOMPARE(response.needed, std::size_t(needed));
        QCOMPARE(response.result, result);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(response.payload.data()), qsizetype(response.payload.size())),
                 payload);
    }

    // Failed is a consistent answer saying that the call did not succeed; Broken is an answer
    // whose result and payload contradict each other.
    void judge_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<VirtualAnswer>("answer");
        QTest::newRow("read: bytes") << int(OpRead) << 3 << QByteArray("abc") << VirtualAnswer::Done;
        // Zero bytes is a valid outcome for a read, whereas a write that takes none has failed.
        QTest::newRow("read: nothing came") << int(OpRead) << 0 << QByteArray() << VirtualAnswer::Done;
        QTest::newRow("read: failed") << int(OpRead) << -1 << QByteArray() << VirtualAnswer::Failed;
        // For a read the result must equal the payload size exactly; a difference either way is
        // Broken.
        QTest::newRow("read: count above bytes") << int(OpRead) << 4 << QByteArray("abc") << VirtualAnswer::Broken;
        QTest::newRow("read: count below bytes") << int(OpRead) << 1 << QByteArray("abc") << VirtualAnswer::Broken;
        // For a status the result is a flag, not a count: 1 goes with a payload of exactly four
        // bytes.
        QTest::newRow("status: four bytes") << int(OpStatus) << 1 << QByteArray("\x12\x00\x00\x0F", 4)
                                            << VirtualAnswer::Done;
        QTest::newRow("status: none") << int(OpStatus) << 0 << QByteArray() << VirtualAnswer::Failed;
        QTest::newRow("status: three bytes") << int(OpStatus) << 1 << QByteArray("\x12\x00\x00", 3)
                                             << VirtualAnswer::Broken;
        QTest::newRow("write: taken") << int(OpWrite) << 1024 << QByteArray() << VirtualAnswer::Done;
        QTest::newRow("write: none taken") << int(OpWrite) << 0 << QByteArray() << VirtualAnswer::Failed;
        QTest::newRow("special: unknown code") << int(OpSpecial) << 0 << QByteArray() << VirtualAnswer::Failed;
        // For an id the result is itself the value asked for, and no payload comes with it.
        QTest::newRow("id") << int(OpId) << 0x12345678 << QByteArray() << VirtualAnswer::Done;
    }
    void judge()
    {
        QFETCH(int, op);
        QFETCH(int, result);
        QFETCH(QByteArray, payload);
        QFETCH(VirtualAnswer, answer);
        // Built by hand rather than parsed, so that judging is tested apart from parsing. The
        // state is Complete because only the result and payload vary here.
        VirtualResponse response;
        response.state = VirtualResponse::Complete;
        response.result = result;
        response.payload.assign(payload.begin(), payload.end());
        // The operation travels as an int column and is cast back here, so VirtualOp needs no
        // metatype.
        QCOMPARE(JudgeVirtualResponse(VirtualOp(op), response), answer);
    }
};

// Only plain functions on bytes are tested, so no application object is created.
QTEST_APPLESS_MAIN(tst_VirtualFraming)
#include "tst_virtualframing.moc"
