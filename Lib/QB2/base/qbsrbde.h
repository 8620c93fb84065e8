#pragma once
// Result codes that the engine returns and the client layer reports; the
// texts are in QB_BDE_ERROR_STRINGS. A code is category * 256 + sub-code.
#include "base/qbresult.h"

constexpr unsigned QBResultCategory(TqbResultCode code) { return code >> 8; }
constexpr unsigned QBResultSubCode(TqbResultCode code) { return code & 0xFF; }

// The engine's own category.
constexpr unsigned qbrcCategoryEngine = 0x3C;

// Navigation (0x22).
constexpr TqbResultCode qbrcBeginOfTable = 0x2201;      // "At beginning of table."
constexpr TqbResultCode qbrcEndOfTable = 0x2202;        // "At end of table."
constexpr TqbResultCode qbrcNoCurrentRecord = 0x2205;   // "No current record."
constexpr TqbResultCode qbrcRecordNotFound = 0x2206;    // "Could not find record."
constexpr TqbResultCode qbrcEndOfBlob = 0x2207;         // "End of BLOB."
constexpr TqbResultCode qbrcObjectNotFound = 0x2208;    // "Could not find object."

// Input and output, resources (0x24, 0x25).
constexpr TqbResultCode qbrcWriteFailure = 0x2402;      // "Write failure."
constexpr TqbResultCode qbrcOutOfMemory = 0x2501;       // "Insufficient memory for this operation."
constexpr TqbResultCode qbrcTableFull = 0x2507;         // "Table is full."
constexpr TqbResultCode qbrcTooManyTableIndexes = 0x250F;  // "Too many indexes on table."

// Invalid requests (0x27).
constexpr TqbResultCode qbrcOutOfRange = 0x2701;        // "Number is out of range."
constexpr TqbResultCode qbrcInvalidParameter = 0x2702;  // "Invalid parameter."
constexpr TqbResultCode qbrcInvalidHandle = 0x2706;     // "Invalid handle to the function."
constexpr TqbResultCode qbrcCannotOpenFile = 0x2708;    // "Cannot open file."
constexpr TqbResultCode qbrcNoSuchIndex = 0x270D;       // "Index does not exist."
constexpr TqbResultCode qbrcInvalidBlobOffset = 0x270E; // "Invalid offset into the BLOB."
constexpr TqbResultCode qbrcUnknownDatabase = 0x271E;   // "Unknown database."
constexpr TqbResultCode qbrcInvalidDirectory = 0x2722;  // "Invalid directory."
constexpr TqbResultCode qbrcTranslateError = 0x2723;    // "Translate Error. Value out of bounds."
constexpr TqbResultCode qbrcDifferentTables = 0x2724;   // "Cannot set cursor of one table to another."
constexpr TqbResultCode qbrcBookmarkMismatch = 0x2725;  // "Bookmarks do not match table."
constexpr TqbResultCode qbrcNoSuchTable = 0x2728;       // "Table does not exist."
constexpr TqbResultCode qbrcInvalidBlobLength = 0x272D; // "Invalid BLOB length."
constexpr TqbResultCode qbrcInvalidBlobHandle = 0x272E; // "Invalid BLOB handle in record buffer."
constexpr TqbResultCode qbrcTableOpen = 0x272F;         // "Table is open."
constexpr TqbResultCode qbrcUnknownUser = 0x2734;       // "Unknown user name or password."
constexpr TqbResultCode qbrcInvalidTableName = 0x2737;  // "Invalid table name."
constexpr TqbResultCode qbrcInvalidIndexType = 0x2740;  // "Invalid index type"
constexpr TqbResultCode qbrcInvalidFilter = 0x2742;     // "Filter handle is invalid"
constexpr TqbResultCode qbrcInvalidIndexCreate = 0x2746;// "Invalid index create request"
constexpr TqbResultCode qbrcInvalidFieldTransform = 0x2712;  // "Invalid field transformation."
constexpr TqbResultCode qbrcInvalidRestructure = 0x271C;     // "invalid restructure operation."
constexpr TqbResultCode qbrcInvalidIndexDescriptor = 0x2727; // "Invalid index descriptor."
constexpr TqbResultCode qbrcIndexExists = 0x272B;            // "Index already exists."
constexpr TqbResultCode qbrcIndexInUse = 0x2733;             // "Index is being used to order table."
constexpr TqbResultCode qbrcInvalidFieldName = 0x2736;       // "Invalid field name."

// Locking and access (0x28, 0x29, 0x2A).
constexpr TqbResultCode qbrcRecordLocked = 0x2801;      // "Record locked by another user."
constexpr TqbResultCode qbrcUnlockFailed = 0x2802;      // "Unlock failed."
constexpr TqbResultCode qbrcFileLocked = 0x2805;        // "File is locked."
constexpr TqbResultCode qbrcNeedExclusive = 0x280D;     // "Table cannot be opened for exclusive use."
constexpr TqbResultCode qbrcInTransaction = 0x2810;     // "A user transaction is already in progress."
constexpr TqbResultCode qbrcReadOnlyDatabase = 0x2905;  // "Database is read only."
constexpr TqbResultCode qbrcReadOnlyField = 0x2906;     // "Trying to modify read-only field."
constexpr TqbResultCode qbrcEncryptedTable = 0x2907;    // "Encrypted dBASE tables not supported."
constexpr TqbResultCode qbrcNotApplicable = 0x2A04;     // "Operation not applicable."
constexpr TqbResultCode qbrcReadOnlyTable = 0x2A0B;     // "Table is read only."
constexpr TqbResultCode qbrcNoAssociatedIndex = 0x2A0C; // "No associated index."

// Network, BLOBs, existence (0x2C, 0x2E, 0x33).
constexpr TqbResultCode qbrcNetworkUnknown = 0x2C07;    // "Unknown network error."
constexpr TqbResultCode qbrcBlobError = 0x2E78;         // "General BLOB error."
constexpr TqbResultCode qbrcBlobModified = 0x3302;      // "BLOB has been modified."
constexpr TqbResultCode qbrcTableExists = 0x3304;       // "Table already exists."

// The engine's own category (0x3C).
constexpr TqbResultCode qbrcFileInfoInvalid = 0x3C00;
constexpr TqbResultCode qbrcFileOpen = 0x3C01;
constexpr TqbResultCode qbrcFileOpenNoMemory = 0x3C02;
constexpr TqbResultCode qbrcFileClose = 0x3C03;
constexpr TqbResultCode qbrcFileRead = 0x3C06;
constexpr TqbResultCode qbrcFileReadShort = 0x3C07;
constexpr TqbResultCode qbrcFileWrite = 0x3C08;
constexpr TqbResultCode qbrcFileWriteShort = 0x3C09;
constexpr TqbResultCode qbrcFileSeek = 0x3C0A;
constexpr TqbResultCode qbrcFileFlush = 0x3C0B;
constexpr TqbResultCode qbrcFileSetEnd = 0x3C0C;
constexpr TqbResultCode qbrcTempStorageFull = 0x3C13;
// Temporary storage whose file cannot be made or grown (a missing or
// read-only folder, a full disk), and one whose file fails a read or write.
constexpr TqbResultCode qbrcTempStorageCreate = 0x3C14;
constexpr TqbResultCode qbrcTempStorageAccess = 0x3C15;
constexpr TqbResultCode qbrcFileCopy = 0x3C20;
constexpr TqbResultCode qbrcFileDelete = 0x3C21;
constexpr TqbResultCode qbrcFileRename = 0x3C22;
constexpr TqbResultCode qbrcBadBlockNumber = 0x3C31;
constexpr TqbResultCode qbrcRecordDeleted = 0x3C33;
constexpr TqbResultCode qbrcBadRecordRef = 0x3C34;
constexpr TqbResultCode qbrcNotDataBlock = 0x3C35;
constexpr TqbResultCode qbrcNotStreamBlock = 0x3C3D;
constexpr TqbResultCode qbrcBadStreamOrigin = 0x3C3E;
constexpr TqbResultCode qbrcStreamSeek = 0x3C3F;
constexpr TqbResultCode qbrcNotIndexBlock = 0x3C40;
constexpr TqbResultCode qbrcIndexOutOfRange = 0x3C41;
constexpr TqbResultCode qbrcTooManyIndexes = 0x3C42;
constexpr TqbResultCode qbrcMergeChildren = 0x3C43;
constexpr TqbResultCode qbrcKeyNotFound = 0x3C44;
constexpr TqbResultCode qbrcKeyExists = 0x3C45;
constexpr TqbResultCode qbrcIndexEmpty = 0x3C46;
constexpr TqbResultCode qbrcNoSequentialPath = 0x3C47;
constexpr TqbResultCode qbrcBadApproxPosition = 0x3C48;
constexpr TqbResultCode qbrcBadServerName = 0x3C49;
constexpr TqbResultCode qbrcFileBlobOpen = 0x3C50;
constexpr TqbResultCode qbrcFileBlobRead = 0x3C51;
constexpr TqbResultCode qbrcFileBlobClose = 0x3C52;
constexpr TqbResultCode qbrcTransactionCorrupt = 0x3C53;
constexpr TqbResultCode qbrcFilterTimeout = 0x3C54;
constexpr TqbResultCode qbrcReplyTimeout = 0x3C55;
constexpr TqbResultCode qbrcEventWait = 0x3C56;
constexpr TqbResultCode qbrcNoTempClientID = 0x3C57;
constexpr TqbResultCode qbrcNoAddClientHandler = 0x3C58;
constexpr TqbResultCode qbrcNoRemoveClientHandler = 0x3C59;
constexpr TqbResultCode qbrcDeadlock = 0x3C60;
constexpr TqbResultCode qbrcServerTimeout = 0x3C61;
constexpr TqbResultCode qbrcLockRejected = 0x3C62;
constexpr TqbResultCode qbrcServerNotStarted = 0x3C63;
constexpr TqbResultCode qbrcOldFileVersion = 0x3C64;
constexpr TqbResultCode qbrcOperationTimeout = 0x3C65;
constexpr TqbResultCode qbrcNoSqlEngine = 0x3C66;
constexpr TqbResultCode qbrcJournalRefused = 0x3C67;
constexpr TqbResultCode qbrcHelperRegistered = 0x3C77;
constexpr TqbResultCode qbrcHelperNotRegistered = 0x3C78;
constexpr TqbResultCode qbrcHelperFieldType = 0x3C79;
constexpr TqbResultCode qbrcUnknownClient = 0x3C90;
constexpr TqbResultCode qbrcUnknownSession = 0x3C91;
constexpr TqbResultCode qbrcUnknownDatabaseID = 0x3C94;
constexpr TqbResultCode qbrcUnknownCursor = 0x3C97;
constexpr TqbResultCode qbrcBlobTooLarge = 0x3C9A;
constexpr TqbResultCode qbrcUnknownEngineCode = 0x3CA0;
constexpr TqbResultCode qbrcUnexpectedException = 0x3CA1;
constexpr TqbResultCode qbrcUnrecognizedMessage = 0x3CA2;
constexpr TqbResultCode qbrcRangesNotSupported = 0x3CD2;
