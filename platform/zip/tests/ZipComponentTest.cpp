// The zip component as its users reach it: registered in a machine root,
// created by CLSID, driven by a dispatch sink for in-memory sources and by a
// path for file sources; its archives read back with libzip and with unzip.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Atl.h"
#include "MachineRoot.h"
#include "OCIdl.h"
#include "WideString.h"
#include "ZipComponent.h"
#include "TempMachineRoot.h"
#include "ServerRegistration.h"

// The sink's scripts name only the fields a case changes; the others keep
// their defaults, which is what designated initializers are for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

// Initialised before main runs, and so before the suite registers the server library.
const auto* const kRoot = qn::test::TempMachineRoot::AddGlobal("zip");

// A fixed seed gives the same bytes on each run, so a failure can be repeated. Such data hardly
// deflates, the opposite of CompressibleBytes.
Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<BYTE>(gen());
  return out;
}

// Text-like data that deflates well.
Bytes CompressibleBytes(size_t n) {
  // The line is 60 bytes long, so 5000 bytes are 83 whole lines and the first 20 bytes of another.
  // The result depends on n alone, which lets a test call the function again to get the bytes it
  // expects.
  const std::string line = "Quarterly figures, region north: 1234 units, 5678 returns.\r\n";
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<BYTE>(line[i % line.size()]);
  return out;
}

// A sink of IZipComponentEvents that records every event and answers them
// from its script. Lives in the fixture, which outlives every connection.
class TestSink final : public IDispatch {
 public:
  struct Event {
    DISPID id;
    std::u16string text;  // the name of 6002/6003/6004, the text of 6103
    LONG code = 0;        // the index of 6002/6003, the code of 6103
  };

  // What the sink answers.
  enum class Answer { Bytes, EmptyNotDone, Nothing, Text, TwoDimensions, Longs };
  // The cases fill this with designated initializers, which C++ accepts only in declaration order,
  // so moving a field breaks them.
  struct Script {
    bool announce = true;  // 6002 answers TRUE once with sourceName
    int extraSources = 0;  // ... and this many times more
    std::u16string sourceName = u"data.bin";
    Bytes data;        // 6003 hands these out
    size_t chunk = 0;  // 0: all at once; else at most this many per answer
    LONG arrayLowerBound = 0;
    VARTYPE elementType = VT_UI1;  // the array's element type (the engine creates VT_I1)
    Answer answer = Answer::Bytes;
    std::u16string renameTo;          // 6004 sets the stored name when not empty
    std::function<void()> whenNamed;  // 6004 runs it, after the source file was opened
  };

  // A new script for the next Compress; the connection stays.
  void Reset(Script next) {
    // Clears what belongs to one Compress. badParams is kept on purpose of the final check: a
    // malformed call in an early case still fails the test in TearDown.
    s = std::move(next);
    events.clear();
    m_given = 0;
  }

  Script s;

  std::vector<Event> events;
  // One entry is enough to make the handlers of 6002, 6003 and 6004 return before they touch their
  // arguments, and to fail the test in TearDown.
  std::vector<std::u16string> badParams;  // what arrived in an unexpected shape

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // An event interface is a dispinterface, called through IDispatch's own vtable, so one pointer
    // serves for the three ids.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IZipComponentEvents) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Only counts. The sink is a member of the fixture, so reaching zero must not delete it;
  // TearDown uses the count to find a leaked reference.
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    *pctinfo = 0;
    return S_OK;
  }
  // No type information is offered: the component has to call by DISPID, which is what Invoke
  // switches on.
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }

  // Answers S_OK even to a malformed call, so that Compress runs on and the mismatch is reported
  // through badParams instead of as a puzzling result code.
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (flags != DISPATCH_METHOD) badParams.push_back(u"flags");
    switch (id) {
      case 6002:
        return OnQuerySourceName(*params);
      case 6003:
        return OnReadSourceData(*params);
      case 6004:
        return OnNameStoredFile(*params);
      case 6103:
        Expect(*params, {VT_BSTR, VT_I4});
        events.push_back({id, Text(Arg(*params, 0).bstrVal), Arg(*params, 1).lVal});
        return S_OK;
      default:
        badParams.push_back(u"unknown event");
        return S_OK;
    }
  }

  // The bare order of events, for comparing a whole run with an expected sequence at once.
  std::vector<DISPID> Ids() const {
    std::vector<DISPID> ids;
    for (const auto& e : events) ids.push_back(e.id);
    return ids;
  }

  // Starts at 0 because the fixture takes no counted reference; what Advise adds has to be gone
  // again after Unadvise.
  ULONG refs = 0;

 private:
  // DISPPARAMS holds its arguments last first. Of four arguments, number 0 is rgvarg[3] and number
  // 3 is rgvarg[0], so the handlers can count in declared order.
  static VARIANT& Arg(DISPPARAMS& p, UINT i) { return p.rgvarg[p.cArgs - 1 - i]; }
  // A null BSTR is a valid empty string. The length comes from the BSTR itself, so embedded zeros
  // are kept.
  static std::u16string Text(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

  // Checks the types in declared order. The handlers read union members such as plVal directly,
  // which is meaningful only once vt is known to match.
  void Expect(DISPPARAMS& p, std::initializer_list<VARTYPE> types) {
    // With a wrong count the loop below could index outside rgvarg, so the types are not looked
    // at.
    if (p.cArgs != types.size()) {
      badParams.push_back(u"count");
      return;
    }
    UINT i = 0;
    for (VARTYPE vt : types) {
      if (Arg(p, i).vt != vt) badParams.push_back(u"type of " + std::u16string(1, u'0' + i));
      ++i;
    }
  }

  // Answers "is there a source?" until the script runs out. With announce set and extraSources 1,
  // the calls answer yes, yes, no.
  HRESULT OnQuerySourceName(DISPPARAMS& p) {
    constexpr VARTYPE byRef = VT_BYREF;
    Expect(p, {byRef | VT_I4, byRef | VT_BSTR, byRef | VT_BSTR, byRef | VT_I4, byRef | VT_DATE, byRef | VT_DATE,
               byRef | VT_DATE, byRef | VT_BOOL, byRef | VT_BSTR, byRef | VT_BOOL});
    if (!badParams.empty()) return S_OK;
    // Recorded before the answer is filled in, so it holds the index the component asked with and
    // no name.
    events.push_back({6002, {}, *Arg(p, 0).plVal});
    const bool yes = s.announce || s.extraSources > 0;
    // Has to come before announce is cleared; otherwise the first question would already use up
    // one of the extra sources.
    if (!s.announce && s.extraSources > 0) --s.extraSources;
    s.announce = false;
    if (yes) {
      // Frees the string the caller passed in and puts the new one in its place, so the
      // by-reference BSTR does not leak.
      SysReAllocString(Arg(p, 1).pbstrVal, s.sourceName.c_str());
      *Arg(p, 9).pboolVal = VARIANT_TRUE;
    } else {
      *Arg(p, 9).pboolVal = VARIANT_FALSE;
    }
    return S_OK;
  }

  // Puts one answer into the caller's variant and then says whether the data is finished. The
  // malformed answers leave m_given alone, so with data in the script they also report "not done".
  HRESULT OnReadSourceData(DISPPARAMS& p) {
    Expect(p, {VT_I4, VT_BSTR, VT_BYREF | VT_VARIANT, VT_BYREF | VT_BOOL});
    if (!badParams.empty()) return S_OK;
    events.push_back({6003, Text(Arg(p, 1).bstrVal), Arg(p, 0).lVal});
    VARIANT* out = Arg(p, 2).pvarVal;
    // Releases what the variant held. For Answer::Nothing this is the whole answer: the variant
    // stays VT_EMPTY.
    VariantClear(out);
    // A chunk of 300000 cuts 1048576 bytes into three answers of 300000 and a last one of 148576.
    const size_t n = s.chunk == 0 ? s.data.size() - m_given : std::min(s.chunk, s.data.size() - m_given);
    switch (s.answer) {
      case Answer::Nothing:
        break;
      // Returns early so that the done flag is false whatever the data is. The sink never ends
      // this by itself, so the component has to give up.
      case Answer::EmptyNotDone:
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = SafeArrayCreateVector(VT_UI1, 0, 0);
        *Arg(p, 3).pboolVal = VARIANT_FALSE;
        return S_OK;
      case Answer::Text:
        out->vt = VT_BSTR;
        out->bstrVal = SysAllocString(u"not bytes");
        break;
      case Answer::TwoDimensions: {
        // One element in each of two dimensions: the variant type is the right one and just the
        // number of dimensions is wrong.
        SAFEARRAYBOUND bounds[2] = {{1, 0}, {1, 0}};
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = SafeArrayCreate(VT_UI1, 2, bounds);
        break;
      }
      // The variant claims bytes while the array holds four VT_I4 elements, so a check of vt alone
      // would not notice.
      case Answer::Longs:
        out->vt = VT_ARRAY | VT_UI1;
        out->parray = SafeArrayCreateVector(VT_I4, 0, 4);
        break;
      case Answer::Bytes: {
        out->vt = VT_ARRAY | VT_UI1;
        // The variant type stays VT_ARRAY | VT_UI1 even when the elements are VT_I1. Empty data
        // gives an array of no elements together with a done flag of true, which is a valid empty
        // source.
        out->parray = SafeArrayCreateVector(s.elementType, s.arrayLowerBound, static_cast<ULONG>(n));
        void* bytes = nullptr;
        // Points at the first element whatever the lower bound is, so the copy needs no offset for
        // it.
        SafeArrayAccessData(out->parray, &bytes);
        // The data pointer of an empty vector may be null, which memcpy does not allow even for a
        // length of 0.
        if (n) std::memcpy(bytes, s.data.data() + m_given, n);
        SafeArrayUnaccessData(out->parray);
        // Advanced before the done flag is worked out below, so the answer that carries the last
        // bytes also says so and no further read is needed.
        m_given += n;
        break;
      }
    }
    *Arg(p, 3).pboolVal = m_given == s.data.size() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // The stored name is an in-out argument: the component offers one and takes back what the sink
  // leaves there.
  HRESULT OnNameStoredFile(DISPPARAMS& p) {
    constexpr VARTYPE byRef = VT_BYREF;
    Expect(p, {byRef | VT_BSTR, byRef | VT_BSTR, VT_BSTR, VT_I4, byRef | VT_I4, byRef | VT_DATE, byRef | VT_DATE,
               byRef | VT_DATE, byRef | VT_I4, byRef | VT_BOOL, byRef | VT_BSTR, byRef | VT_BOOL, VT_I4, VT_BOOL});
    if (!badParams.empty()) return S_OK;
    // Copied before the renaming, so a test sees the name the component offered, not the one the
    // script put in its place.
    events.push_back({6004, Text(*Arg(p, 0).pbstrVal), 0});
    if (!s.renameTo.empty()) SysReAllocString(Arg(p, 0).pbstrVal, s.renameTo.c_str());
    if (s.whenNamed) s.whenNamed();
    return S_OK;
  }

  // Offset in the script's data of the next byte to hand out.
  size_t m_given = 0;
};

// One entry of an archive as libzip reads it.
struct Entry {
  // A copy, because libzip's name pointer does not outlive the archive it came from.
  std::string name;
  Bytes data;
  zip_uint16_t method = 0;
};

// Gives each test a fresh component connected to m_sink and a folder of its own. Tests script the
// sink, call Compress and then look at the result code, the recorded events and the files.
class ZipComponentTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test; without the registration CoCreateInstance could not
  // find the class.
  static void SetUpTestSuite() { ASSERT_EQ(qn::test::RegisterServerLibrary(QN_ZIP_LIBRARY), S_OK); }

  void SetUp() override {
    // COM has to be initialised on this thread before the object is created; TearDown balances it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // As the engine creates it: by CLSID with the widest context, run, then the interface.
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(unknown.CoCreateInstance(CLSID_ZipComponent, nullptr, CLSCTX_ALL), S_OK);
    ASSERT_EQ(OleRun(unknown), S_OK);
    ASSERT_EQ(unknown.QueryInterface(&m_zip), S_OK);
    // CComQIPtr does not report a failed query but stays null, hence the check that follows.
    CComQIPtr<IConnectionPointContainer> container(m_zip);
    ASSERT_TRUE(container);
    ASSERT_EQ(container->FindConnectionPoint(DIID_IZipComponentEvents, &m_point), S_OK);
    // From here on the component holds a reference to the sink; the cookie is the only way to end
    // the connection.
    ASSERT_EQ(m_point->Advise(&m_sink, &m_cookie), S_OK);

    // Named after the test, so the checks of the folder's contents do not see files of another
    // test.
    m_folder = u"C:\\zip-" + qn::ToUtf16(::testing::UnitTest::GetInstance()->current_test_info()->name());
    for (auto& c : m_folder) {
      // Names of parameterised tests contain a slash, which would split the folder name into two
      // levels.
      if (c == u'/') c = u'_';
    }
    fs::create_directories(Posix(m_folder));
    m_archive = m_folder + u"\\out.zip";
    ASSERT_EQ(m_zip->put_ArchiveFile(CComBSTR(m_archive)), S_OK);
  }

  void TearDown() override {
    // Null when SetUp stopped before it found the connection point; then there is nothing to
    // disconnect.
    if (m_point) {
      EXPECT_EQ(m_point->Unadvise(m_cookie), S_OK);
    }
    // Both interfaces are released before the count is checked and before CoUninitialize, after
    // which the component must not be called.
    m_point.Release();
    m_zip.Release();
    EXPECT_EQ(m_sink.refs, 0u);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty vector.
    EXPECT_TRUE(m_sink.badParams.empty()) << qn::ToUtf8(m_sink.badParams.front());
    CoUninitialize();
  }

  static fs::path Posix(const std::u16string& windowsPath) { return qn::MapWindowsPath(windowsPath); }

  // Replaces an earlier file of that name, and returns the Windows path, the form put_SourceFile
  // takes. Binary mode keeps the bytes as given.
  std::u16string WriteSourceFile(const std::u16string& name, const Bytes& bytes) {
    const std::u16string path = m_folder + u"\\" + name;
    std::ofstream(Posix(path), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  // The call itself has to return S_OK even when no archive comes out; the reason for a failure is
  // in the returned code.
  LONG Compress() {
    LONG result = -1;
    EXPECT_EQ(m_zip->Compress(&result), S_OK);
    return result;
  }

  std::u16string ResultText(LONG result) {
    CComBSTR text;
    EXPECT_EQ(m_zip->GetResultText(result, 0, &text), S_OK);
    return std::u16string(text.View());
  }

  // The archive's entries through libzip.
  std::vector<Entry> ReadArchive() {
    std::vector<Entry> entries;
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the headers with the central directory and refuse an
    // inconsistent archive.
    zip_t* za = zip_open(Posix(m_archive).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    EXPECT_NE(za, nullptr) << "libzip error " << error;
    if (!za) return entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(za, i, 0, &st);
      // The buffer gets the size the archive declares, and the read below must fill it exactly.
      Entry e{st.name, Bytes(st.size), st.comp_method};
      zip_file_t* f = zip_fopen_index(za, i, 0);
      EXPECT_NE(f, nullptr);
      if (f) {
        EXPECT_EQ(zip_fread(f, e.data.data(), e.data.size()), static_cast<zip_int64_t>(e.data.size()));
        zip_fclose(f);
      }
      entries.push_back(std::move(e));
    }
    zip_close(za);
    return entries;
  }

  // What `unzip -p` writes for the archive (every entry's bytes).
  Bytes Unzip() {
    // A second reader besides libzip, so a mistake that libzip would both write and accept can
    // still show up.
    const std::string command = "unzip -p '" + Posix(m_archive).string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    Bytes out;
    if (!pipe) return out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    // unzip exits with a nonzero status for a damaged archive, for example on a wrong checksum,
    // even if some bytes came through.
    EXPECT_EQ(pclose(pipe), 0);
    return out;
  }

  // The file names in the test's folder.
  std::vector<std::string> FolderContents() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Posix(m_folder))) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order; sorting makes the comparison with a fixed list
    // reliable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before the interface pointers and therefore destroyed after them, since the component
  // may still refer to it when a test is cut short.
  TestSink m_sink;
  CComPtr<IZipComponent> m_zip;
  CComPtr<IConnectionPoint> m_point;
  DWORD m_cookie = 0;
  std::u16string m_folder;
  std::u16string m_archive;
};

TEST_F(ZipComponentTest, MemorySourcesRoundTripThroughLibzipAndUnzip) {
  struct Case {
    const char* what;
    Bytes data;
    size_t chunk;
    LONG lowerBound;
    VARTYPE elementType;
  };
  // The cases cover no data, a single zero byte, data that hardly deflates, several answers for
  // one source, and an array that neither starts at 0 nor has VT_UI1 elements.
  const Case cases[] = {
      {"empty", {}, 0, 0, VT_UI1},
      {"one byte", {0x00}, 0, 0, VT_UI1},
      {"binary", RandomBytes(70000, 1), 0, 0, VT_UI1},
      {"1 MB in chunks", RandomBytes(1 << 20, 2), 300000, 0, VT_UI1},
      {"array with lower bound 5, element type VT_I1", CompressibleBytes(5000), 0, 5, VT_I1},
  };
  // One component serves the whole loop, so bytes or a name left over from an earlier run would
  // show in the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_sink.Reset({.data = c.data, .chunk = c.chunk, .arrayLowerBound = c.lowerBound, .elementType = c.elementType});
    ASSERT_EQ(Compress(), ZRSuccess);

    // Announced, read until done, then the list ends.
    std::vector<DISPID> expected{6002};
    // Rounds up: (1048576 + 299999) / 300000 is 4 reads. Without a chunk size there is one read,
    // even for empty data.
    const size_t reads = c.chunk == 0 ? 1 : (c.data.size() + c.chunk - 1) / c.chunk;
    expected.insert(expected.end(), reads, 6003);
    expected.push_back(6002);
    ASSERT_EQ(m_sink.Ids(), expected);
    // Event 1 is the first read; it has to repeat the name the sink gave for the source.
    EXPECT_EQ(m_sink.events[1].text, u"data.bin");
    EXPECT_EQ(m_sink.events.back().code, 1);  // the second question

    const auto entries = ReadArchive();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "data.bin");
    // Deflate is expected even for the empty and the one-byte source, where storing would be no
    // larger.
    EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
    EXPECT_TRUE(entries[0].data == c.data);
    EXPECT_TRUE(Unzip() == c.data);
  }
}

TEST_F(ZipComponentTest, FileSourcesAreNamedByTheSinkAndRoundTrip) {
  struct Case {
    const char* what;
    Bytes data;
    std::u16string renameTo;
    std::string stored;
  };
  // The third case is 5000 bytes longer than 1 << 24, the most that ZipSourceFile hands out in one
  // read, so a single read cannot deliver it.
  const Case cases[] = {
      {"empty file", {}, u"", "source.dat"},
      {"1 MB file", RandomBytes(1 << 20, 3), u"", "source.dat"},
      {"file read in more than one piece", CompressibleBytes((1 << 24) + 5000), u"", "source.dat"},
      {"renamed by the sink", CompressibleBytes(40000), u"report.doc", "report.doc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_sink.Reset({.renameTo = c.renameTo});
    const std::u16string source = WriteSourceFile(u"source.dat", c.data);
    ASSERT_EQ(m_zip->put_SourceFile(CComBSTR(source)), S_OK);
    ASSERT_EQ(Compress(), ZRSuccess);

    // With a source path set, the sink is asked just for the stored name; 6002 and 6003 must not
    // come.
    ASSERT_EQ(m_sink.Ids(), std::vector<DISPID>{6004});
    EXPECT_EQ(m_sink.events[0].text, u"source.dat");  // offered under its base name
    const auto entries = ReadArchive();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, c.stored);
    EXPECT_TRUE(entries[0].data == c.data);
    EXPECT_TRUE(Unzip() == c.data);
  }
}

TEST_F(ZipComponentTest, TheCompressionLevelAppliesToEveryLaterCompress) {
  const Bytes data = CompressibleBytes(200000);
  // Indexed by the level itself, 0 to 9; the levels not tried stay 0.
  std::uintmax_t sizes[10] = {};
  for (LONG level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(m_zip->put_CompressionLevel(level), S_OK);
    LONG read = -1;
    ASSERT_EQ(m_zip->get_CompressionLevel(&read), S_OK);
    EXPECT_EQ(read, level);
    // Replaces the sink's script alone; the level is the component's and stays.
    m_sink.Reset({.data = data});
    ASSERT_EQ(Compress(), ZRSuccess);
    sizes[level] = fs::file_size(Posix(m_archive));
    const auto entries = ReadArchive();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, level == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
    EXPECT_TRUE(Unzip() == data);
  }
  // Stored data takes its full 200000 bytes and the zip headers come on top, so the file must be
  // strictly larger than the data.
  EXPECT_GT(sizes[0], data.size());  // level 0 stores
  EXPECT_GT(sizes[0], sizes[9]);
  // Level 9 may do no better than level 1 on data this regular, so equal sizes are allowed.
  EXPECT_GE(sizes[1], sizes[9]);

  // The two values just outside 0 to 9 are refused, and the 9 set by the loop's last round must
  // survive.
  LONG level = -1;
  EXPECT_EQ(m_zip->put_CompressionLevel(10), E_INVALIDARG);
  EXPECT_EQ(m_zip->put_CompressionLevel(-1), E_INVALIDARG);
  EXPECT_EQ(m_zip->get_CompressionLevel(&level), S_OK);
  EXPECT_EQ(level, 9);

  LONG setting = -1;
  EXPECT_EQ(m_zip->put_SettingA(7), S_OK);
  EXPECT_EQ(m_zip->get_SettingA(&setting), S_OK);
  EXPECT_EQ(setting, 7);
}

TEST_F(ZipComponentTest, EntryNamesAreUtf8AndFlaggedSo) {
  m_sink.Reset({.sourceName = u"Übersicht 報告 €.txt", .data = CompressibleBytes(1000)});
  ASSERT_EQ(Compress(), ZRSuccess);
  const auto entries = ReadArchive();
  ASSERT_EQ(entries.size(), 1u);
  // The literal is split after \x9C because a hex escape takes as many hex digits as follow, and
  // the "be" of "bersicht" would be read as part of it.
  EXPECT_EQ(entries[0].name,
            "\xC3\x9C"
            "bersicht \xE5\xA0\xB1\xE5\x91\x8A \xE2\x82\xAC.txt");

  // The local header's general-purpose flags (offset 6) carry bit 11.
  std::ifstream file(Posix(m_archive), std::ios::binary);
  // Eight bytes reach just far enough: four of signature, two of version and two of flags.
  unsigned char header[8] = {};
  file.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(header[0], 'P');
  EXPECT_EQ(header[1], 'K');
  // The flags are little-endian: header[7] is the high byte, so bit 11 (0x0800) is its 0x08. It
  // marks the name as UTF-8.
  EXPECT_NE((header[6] | header[7] << 8) & 0x0800, 0);
}

TEST_F(ZipComponentTest, OnlyTheBaseNameIsStored) {
  struct Case {
    std::u16string given;
    std::string stored;
  };
  // Both kinds of slash have to count as separators, and so does the colon of a drive: "C:z.txt"
  // has no slash and still becomes "z.txt".
  const Case cases[] = {
      {u"a\\b\\c.txt", "c.txt"},
      {u"../../etc/passwd", "passwd"},
      {u"C:\\Windows\\..\\report.doc", "report.doc"},
      {u"\\\\server\\share\\x.bin", "x.bin"},
      {u"C:z.txt", "z.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qn::ToUtf8(c.given));
    m_sink.Reset({.sourceName = c.given, .data = CompressibleBytes(600)});
    ASSERT_EQ(Compress(), ZRSuccess);
    const auto entries = ReadArchive();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, c.stored);
    EXPECT_TRUE(Unzip() == CompressibleBytes(600));
    // The shortening is reported, not silent.
    ASSERT_EQ(m_sink.Ids(), (std::vector<DISPID>{6002, 6103, 6003, 6002}));
    // The warning comes between the announcement and the first read, so it is event 1.
    EXPECT_EQ(m_sink.events[1].code, ZWNameShortened);
  }

  // A file source that the sink renames to a path is shortened the same way.
  m_sink.Reset({.renameTo = u"..\\..\\boot.ini"});
  // Setting a source path switches the same component from the events to a file, so the new name
  // now arrives through 6004.
  ASSERT_EQ(m_zip->put_SourceFile(CComBSTR(WriteSourceFile(u"in.txt", CompressibleBytes(600)))), S_OK);
  ASSERT_EQ(Compress(), ZRSuccess);
  const auto entries = ReadArchive();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "boot.ini");
}

TEST_F(ZipComponentTest, FailuresAnswerACodeWithATextAndLeaveNoArchive) {
  using Answer = TestSink::Answer;
  struct Case {
    const char* what;
    LONG expected;
    TestSink::Script script;
    std::u16string source;   // a name in the test's folder, or none
    std::u16string archive;  // a name in the test's folder; "-" for none
  };
  const Bytes data = CompressibleBytes(3000);
  // Each row has one thing wrong and is otherwise able to succeed, so the code can be traced to
  // that one cause.
  const Case cases[] = {
      {"missing source file", ZRCannotOpenSource, {}, u"missing.bin", u"out.zip"},
      {"archive in a missing folder", ZRCannotCreateArchive, {.data = data}, u"", u"no\\such\\out.zip"},
      {"archive name with a forbidden character", ZRCannotCreateArchive, {.data = data}, u"", u"bad|name.zip"},
      {"no archive path", ZRCannotCreateArchive, {.data = data}, u"", u"-"},
      {"no source announced", ZRNoData, {.announce = false, .data = data}, u"", u"out.zip"},
      {"no data answered", ZRNoData, {.data = data, .answer = Answer::Nothing}, u"", u"out.zip"},
      {"empty answers that never end", ZRNoData, {.data = data, .answer = Answer::EmptyNotDone}, u"", u"out.zip"},
      {"text instead of bytes", ZRSourceReadFailed, {.data = data, .answer = Answer::Text}, u"", u"out.zip"},
      {"array of two dimensions", ZRSourceReadFailed, {.data = data, .answer = Answer::TwoDimensions}, u"", u"out.zip"},
      {"array of longs", ZRSourceReadFailed, {.data = data, .answer = Answer::Longs}, u"", u"out.zip"},
      {"a second source", ZRTooManySources, {.extraSources = 1, .data = data}, u"", u"out.zip"},
      {"a name with no file", ZRBadEntryName, {.sourceName = u"dir\\..", .data = data}, u"", u"out.zip"},
      {"an empty name", ZRBadEntryName, {.sourceName = u"", .data = data}, u"", u"out.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_sink.Reset(c.script);
    // The component keeps its paths between calls. Passing null clears the source of the row
    // before; otherwise missing.bin from the first row would fail the rest.
    ASSERT_EQ(m_zip->put_SourceFile(c.source.empty() ? nullptr : CComBSTR(m_folder + u"\\" + c.source)), S_OK);
    ASSERT_EQ(m_zip->put_ArchiveFile(c.archive == u"-" ? nullptr : CComBSTR(m_folder + u"\\" + c.archive)), S_OK);
    const LONG result = Compress();
    EXPECT_EQ(result, c.expected);
    // The sources are in memory or missing, so a file found here could only be a partial archive
    // or a temporary one.
    const auto left = FolderContents();
    EXPECT_TRUE(left.empty()) << left.front();
    const std::u16string text = ResultText(result);
    EXPECT_FALSE(text.empty());
  }
  // Each code has a text of its own.
  std::vector<LONG> codes{ZRCannotOpenSource, ZRSourceReadFailed, ZRCannotCreateArchive, ZRCompressionFailed,
                          ZRNoData,           ZRBadEntryName,     ZRTooManySources};
  std::vector<std::u16string> distinct;
  for (LONG code : codes) distinct.push_back(ResultText(code));
  std::sort(distinct.begin(), distinct.end());
  // Sorting puts equal texts side by side, and unique returns the end only if it found no such
  // pair.
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(ResultText(987), u"Unknown zip result 987.");
}

// The engine hands over an empty file made to receive the archive; an earlier
// archive is replaced whole. Either way only the archive is left.
TEST_F(ZipComponentTest, AnArchiveFillsAnEmptyFileOrReplacesAnEarlierOne) {
  std::ofstream(Posix(m_archive), std::ios::binary).flush();
  // The shorter source comes second: unzip must then write exactly 700 bytes, with nothing left of
  // the first 2000.
  for (size_t size : {2000u, 700u}) {
    SCOPED_TRACE(size);
    m_sink.Reset({.data = CompressibleBytes(size)});
    ASSERT_EQ(Compress(), ZRSuccess);
    EXPECT_EQ(FolderContents(), std::vector<std::string>{"out.zip"});
    EXPECT_TRUE(Unzip() == CompressibleBytes(size));
  }
}

// The source file is read while it is compressed: one that shrinks after it
// was opened fails the call and leaves no archive.
TEST_F(ZipComponentTest, ASourceFileThatShrinksWhileReadFailsAndLeavesNoArchive) {
  const std::u16string source = WriteSourceFile(u"source.dat", CompressibleBytes(300000));
  // Runs during 6004, when the size of 300000 is already recorded. After the 1000 remaining bytes
  // ReadFile gives none, and State::Read takes that as a failure, not as the end.
  m_sink.Reset({.whenNamed = [&] { fs::resize_file(Posix(source), 1000); }});
  ASSERT_EQ(m_zip->put_SourceFile(CComBSTR(source)), S_OK);
  EXPECT_EQ(Compress(), ZRSourceReadFailed);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"source.dat"});
}

// A folder in the archive's place is not an empty file to fill: the call fails
// and the folder stays as it was.
TEST_F(ZipComponentTest, AFolderWhereTheArchiveGoesFailsTheCallAndStays) {
  fs::create_directory(Posix(m_archive));
  // A file inside makes the folder more than an empty placeholder, and shows later that its
  // contents were not touched.
  std::ofstream(Posix(m_archive) / "kept.txt") << "kept";
  m_sink.Reset({.data = CompressibleBytes(2000)});
  EXPECT_EQ(Compress(), ZRCannotCreateArchive);
  // The one name left is the folder itself, so no temporary file lies beside it.
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"out.zip"});
  EXPECT_TRUE(fs::is_directory(Posix(m_archive)));
  EXPECT_TRUE(fs::exists(Posix(m_archive) / "kept.txt"));
}

TEST_F(ZipComponentTest, AFailedCompressLeavesAnEarlierArchiveAsItWas) {
  m_sink.Reset({.data = CompressibleBytes(2000)});
  ASSERT_EQ(Compress(), ZRSuccess);
  const auto before = fs::file_size(Posix(m_archive));

  // The source is announced normally and fails when its data is read, so the call ends after it
  // has begun its work, with an earlier archive in place.
  m_sink.Reset({.data = CompressibleBytes(50), .answer = TestSink::Answer::Text});
  EXPECT_EQ(Compress(), ZRSourceReadFailed);
  EXPECT_EQ(fs::file_size(Posix(m_archive)), before);
  EXPECT_EQ(FolderContents(), std::vector<std::string>{"out.zip"});
  // An equal size does not prove equal content, so the old data is unpacked as well.
  EXPECT_TRUE(Unzip() == CompressibleBytes(2000));
}

}  // namespace
