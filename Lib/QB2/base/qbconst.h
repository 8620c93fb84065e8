#pragma once
// Ids of the message tables, by name. Engine and storage code raise with
// them (RaiseEngineError(QBServerStrings(), qbeNoSuchTable, {...})); the
// client layer raises the dataset ids through RaiseComponentError.
#include <cstdint>
#include <string_view>

// Resource names of the eight tables.
constexpr std::string_view QBSrMgrStringsName = "QBSRMGR_STRINGS";
constexpr std::string_view QBServerStringsName = "QB_SERVER_STRINGS";
constexpr std::string_view QBGeneralStringsName = "QB_GENERAL_STRINGS";
constexpr std::string_view QBBdeErrorStringsName = "QB_BDE_ERROR_STRINGS";
constexpr std::string_view QBServerCmpStringsName = "QB_SERVER_CMP_STRINGS";
constexpr std::string_view QBClientStringsName = "QB_CLIENT_STRINGS";
constexpr std::string_view QBDatasetErrorStringsName = "QB_DATASET_ERROR_STRINGS";
constexpr std::string_view QBWinsockErrorStringsName = "QB_WINSOCK_ERROR_STRINGS";

// QB_SERVER_STRINGS: engine codes.
enum TqbEngineCode : int32_t {
  // Files.
  qbeFileInfoInvalid = 0,
  qbeFileOpen = 1,             // [file, error, system message]
  qbeFileOpenNoMemory = 2,
  qbeFileClose = 3,            // [file, error, system message]
  qbeFileRead = 4,             // [file, error, system message]
  qbeFileReadShort = 5,        // [file, bytes]
  qbeFileWrite = 6,            // [file, error, system message]
  qbeFileWriteShort = 7,       // [file, bytes]
  qbeFileSeek = 8,             // [file, offset high, offset low, error, system message]
  qbeFileFlush = 9,            // [file, error, system message]
  qbeFileSetEnd = 10,          // [file, error, system message]
  // Blocks and records.
  qbeNotQuillbaseFile = 32,    // [file]
  qbeBadBlockNumber = 33,      // [file, block]
  qbeEncryptedFile = 34,       // [file]
  qbeRecordDeleted = 35,       // [file, ref]
  qbeBadRecordRef = 36,        // [file, ref]
  qbeNotDataBlock = 37,        // [file, block]
  // BLOBs.
  qbeBlobDeleted = 48,         // [file, high, low]
  qbeBadBlobNumber = 49,       // [file, high, low]
  qbeNotBlobBlock = 50,        // [file, block]
  qbeBlobLinkCorrupt = 51,     // [file, high, low, detail]
  qbeBlobTruncateLength = 52,  // [file, high, low, offset, length]
  qbeBlobOffset = 53,          // [file, high, low, offset, length]
  qbeFileBlobWrite = 54,       // [file, high, low]
  // Streams.
  qbeNotStreamBlock = 64,      // [file, block]
  qbeBadStreamOrigin = 65,
  qbeStreamSeek = 66,
  // Indexes.
  qbeNotIndexBlock = 80,       // [file, block]
  qbeIndexOutOfRange = 81,     // [index]
  qbeTooManyIndexes = 82,      // [file]
  qbeMergeChildren = 83,       // [file, left, right]
  qbeKeyNotFound = 84,
  qbeKeyExists = 85,
  qbeIndexEmpty = 86,
  qbeNoSequentialPath = 87,
  qbeBadApproxPosition = 88,   // [file, index, position]
  // Engine.
  qbeBadServerName = 112,
  qbeOldFileVersion = 113,     // [file, signature]
  qbeBlobTooLarge = 115,       // [size]
  qbeUnknownClient = 144,
  qbeUnknownSession = 145,
  qbeUnknownAlias = 146,
  qbeNoSuchPath = 147,         // [path]
  qbeUnknownDatabase = 148,
  qbeNoSuchTable = 149,        // [table, database]
  qbeNoSuchIndex = 150,        // [table, index name, index number]
  qbeUnknownCursor = 151,
  qbeUnknownTransaction = 152, // [transaction]
  qbeUnrecognizedMessage = 153,
  qbeDatabaseExclusive = 160,
  qbeDatabaseReadOnly = 161,
  qbeTableExclusive = 162,
  qbeCursorReadOnly = 163,     // [table]
  qbeTableWriteLocked = 164,
  qbeTableReadLocked = 165,
  qbeNoSuchLock = 166,
  qbeTableLockedForUpdate = 167,
  qbeRecordLocked = 168,
  qbeNoCurrentRecord = 169,
  qbeMissingRoutine = 170,     // [index table, index name, number, library, routines...]
  qbeMissingUserRoutines = 171,
  qbeDifferentTable = 172,
  qbeAtEnd = 173,
  qbeAtBeginning = 174,
  qbeTableExists = 175,        // [table]
  qbeAlreadyInTransaction = 176,  // [database]
  qbeAliasExists = 177,        // [alias]
  qbeCompareBlob = 178,
  qbeFieldCopyTypes = 179,     // [source field, target field]
  qbeNoTransaction = 180,
  qbeBadBookmark = 182,
  qbeCommitFailed = 183,
  qbeTableFull = 184,
  qbeBadStatementHandle = 185,
  qbeLockDeadlock = 186,       // [type, object, file]
  qbeLockTimeout = 187,        // [type, object, file]
  qbeLockRejected = 188,       // [type, object, file]
  qbeLockTimeoutNoFile = 189,  // [type, object]
  qbeOperationTimeout = 190,
  qbeNoSqlEngine = 191,        // [engine]
  qbeIndexesNotSupported = 192,   // [table, class]
  qbeInvalidTableName = 193,   // [name]
  qbeRangesNotSupported = 194, // [table, class]
  qbeTableAlreadyOpen = 195,   // [table]
  qbeSameTableCursors = 196,
  qbeSortFailure = 197,        // [method]
};

// QB_GENERAL_STRINGS.
enum TqbGeneralCode : int32_t {
  qbgIncompatibleDictionaries = 114,
  qbgDistinctBlob = 198,           // [field]
  qbgTempStorageCreate = 256,      // [size, error, error, system message]
  qbgTempStorageFull = 257,        // [megabytes]
  qbgMapFileCreate = 258,          // [file, size, error, error, system message]
  qbgMapFileOpen = 259,            // [file, size, error, error, system message]
  qbgMapFileView = 260,            // [routine, block, file, error, error, system message]
  qbgEngineFolder = 261,           // [folder, system message]
  qbgFileCopy = 272,               // [error, system message]
  qbgFileDelete = 273,             // [error, system message]
  qbgFileRename = 274,             // [error, system message]
  qbgReplyTimeout = 288,
  qbgWaitFailed = 289,             // [system message, error]
  qbgPortalTimeout = 294,          // [routine]
  qbgNoSuchDictItem = 320,         // [file, item]
  qbgDictionaryDefined = 321,      // [file]
  qbgNotADictionary = 322,         // [file]
  qbgNoFields = 323,               // [file]
  qbgBadCompositeField = 324,      // [file, field]
  qbgUnknownFieldType = 325,       // [field type]
  qbgRecordTooLong = 326,          // [file]
  qbgBlockSizeDiffers = 327,       // [file, old size, new size]
  qbgTableBuilt = 328,             // [file]
  qbgNoDictionary = 329,           // [file]
  qbgBlobFileDefined = 330,        // [file]
  qbgRemoveBaseFile = 331,         // [file]
  qbgNoSuchFile = 332,             // [file, file number]
  qbgBadTableName = 333,           // [name]
  qbgBadExtension = 334,           // [file, extension]
  qbgExtensionPresent = 335,       // [file, extension]
  qbgDataFileDefined = 336,        // [file]
  qbgEmptyCompositeIndex = 337,    // [file]
  qbgBadParameter = 338,           // [file, parameter]
  qbgBadBlockSize = 339,           // [size]
  qbgBadKeyLength = 340,           // [length]
  qbgDuplicateField = 341,         // [file, field]
  qbgDuplicateIndex = 342,         // [file, index]
  qbgHelperRegistered = 343,       // [helper]
  qbgHelperNotRegistered = 344,    // [helper]
  qbgHelperFieldType = 345,        // [helper, field type]
  qbgInvalidNameOrPath = 417,
  qbgDuplicateAlias = 418,
  qbgValuesNotDefined = 419,
  qbgSequentialIndexName = 432,    // description of index 0, not an error
  qbgDataFileName = 433,           // description of file 0, not an error
};

// QB_SERVER_CMP_STRINGS.
enum TqbServerCmpCode : int32_t {
  qbscMustBeInactive = 1285,
  qbscMustBeStarted = 1286,
  qbscParameterRequired = 1290,    // [parameter, where]
};

// QB_CLIENT_STRINGS.
enum TqbClientCode : int32_t {
  qbclInvalidParameter = 1008,
  qbclDuplicateItem = 1010,
};

// QB_DATASET_ERROR_STRINGS: client layer and dataset errors.
enum TqbDatasetCode : uint32_t {
  qbdsItemNotFound = 0xD505,
  qbdsMustBeClosed = 0xD506,
  qbdsMustBeOpen = 0xD507,
  qbdsNoOwner = 0xD508,            // [class, name]
  qbdsSpecifyProperty = 0xD509,    // [property]
  qbdsNoOwnerName = 0xD50A,
  qbdsNoDefaultClient = 0xD50B,
  qbdsNoSessions = 0xD50C,
  qbdsSessionNil = 0xD50D,
  qbdsClientExists = 0xD50E,       // [name]
  qbdsClientMustBeActive = 0xD50F,
  qbdsClientMustBeInactive = 0xD510,
  qbdsSessionMustBeOpen = 0xD511,
  qbdsSessionMustBeClosed = 0xD512,
  qbdsClientStart = 0xD513,
  qbdsSessionClientOpen = 0xD514,
  qbdsSessionOpen = 0xD515,        // [session]
  qbdsSessionExists = 0xD516,      // [name]
  qbdsDatabaseMustBeClosed = 0xD517,
  qbdsDatabaseMustBeOpen = 0xD518,
  qbdsDatabaseSessionOpen = 0xD519,  // [database]
  qbdsDatabaseNoSession = 0xD51A,  // [database]
  qbdsDatabaseIsAlias = 0xD51B,    // [database]
  qbdsDatabaseExists = 0xD51C,     // [database]
  qbdsTableMustBeClosed = 0xD51D,
  qbdsTableMustBeOpen = 0xD51E,
  qbdsTableDatabaseOpen = 0xD51F,  // [table]
  qbdsGotoCurrentTables = 0xD520,
  qbdsTableUnnamed = 0xD521,
  qbdsNoCursorHandle = 0xD522,
  qbdsTableNotEditing = 0xD523,
  qbdsFieldNotIndexed = 0xD524,
  qbdsNoActiveBuffer = 0xD525,
  qbdsDatasetNotEditing = 0xD526,
  qbdsFieldReadOnly = 0xD527,
  qbdsNotEditOrSetKey = 0xD528,
  qbdsNoTableName = 0xD529,
  qbdsTableNoDatabase = 0xD52A,
  qbdsOpenCountMismatch = 0xD52B,
  qbdsReadOnlyWhenReadOnly = 0xD52C,
  qbdsIndexFieldRange = 0xD52D,
  qbdsIndexFieldMissing = 0xD52E,
  qbdsNoSuchIndexName = 0xD52F,    // [index]
  qbdsCircularLink = 0xD530,       // [data source]
  qbdsFieldFiltered = 0xD531,
  qbdsBlobReadOnlyField = 0xD532,
  qbdsBlobNotEditing = 0xD533,
  qbdsFieldTypeUnsupported = 0xD534,  // [type, field]
};
